// The page side of the bridge: a document-start script for the top frame of
// the app's pages. It defines window.__BRIVANE__ and window.__BRIVANE_IPC__
// (docs/page-interface.md).
#pragma once

#include <string>

namespace bv::platform {

// The name of the script message handler the bridge posts to.
inline constexpr const char* kBridgeHandlerName = "brivane";

// The script, bound to `token`: a random hex text the host requires on every
// call, so that only the frame the script runs in can reach the host.
std::string bridge_script(const std::string& token);

// The body of the function that hands one event to the page; its arguments
// are `e` (the event name) and `p` (the payload's JSON text).
inline constexpr const char* kDispatchEventBody =
    "const ipc = window.__BRIVANE_IPC__; if (ipc) ipc.dispatch(e, p); return null;";

}  // namespace bv::platform
