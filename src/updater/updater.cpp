/*
 * Builds the `update_state` event and hands it to the sink, and words failures for the user.
 */
#include "updater/updater.h"

#include "core/json/json.h"
#include "core/log/log.h"

namespace bv::updater {

std::string UpdateStatePayload::to_json() const {
  OrderedJson p = OrderedJson::object();
  p["stage"] = stage;
  if (version) p["version"] = *version;
  if (notes) p["notes"] = *notes;
  if (message) p["message"] = *message;
  if (downloaded) p["downloaded"] = *downloaded;
  if (total) p["total"] = *total;
  if (manual) p["manual"] = *manual;
  // With the default handler dump() throws on invalid UTF-8, which a message from outside may
  // contain; `replace` substitutes U+FFFD.
  return p.dump(-1, ' ', false, OrderedJson::error_handler_t::replace);
}

void emit_state(EventSink* events, const UpdateStatePayload& payload) {
  if (!events) return;
  // A sink that throws costs one event, not the check or installation reporting it.
  try {
    events->emit("update_state", payload.to_json());
  } catch (const std::exception& e) {
    log::warn(kTarget, std::string("emit update_state failed: ") + e.what());
  }
}

std::string format_updater_error(const UpdateFailure& failure) {
  return failure.signature ? "签名校验失败: " + failure.text : failure.text;
}

}  // namespace bv::updater
