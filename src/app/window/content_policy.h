// The content-security policy of the app's pages: scripts and styles from
// the app itself, images and media also from local files and the network,
// requests to the service, no plugins, frames or foreign form targets.
#pragma once

#include <string>
#include <string_view>

namespace bv::app::window {
std::string content_security_policy(std::string_view service_origin);
}  // namespace bv::app::window
