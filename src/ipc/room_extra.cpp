/*
 * Merges the files from both places a message can carry them, adds a media message's own address
 * when no entry holds it yet, then copies the sender fields and two keys of extra into one object
 * and serializes it. The order matters: the address is checked against the merged list, so one
 * already given by either source is not added again.
 */
#include "ipc/room_extra.h"

#include "core/text/text.h"

namespace bv::ipc {
namespace {

bool is_media_kind(std::string_view kind) {
  return kind == "file" || kind == "image" || kind == "audio" || kind == "video";
}

// Only a lower-case scheme qualifies here.
bool is_media_address(std::string_view s) { return s.rfind("http://", 0) == 0 || s.rfind("https://", 0) == 0; }

}  // namespace

std::string room_msg_extra_json(const RoomMsgDto& msg) {
  // Json keeps object keys sorted by byte order at every depth,
  // also for the objects copied from the page.
  Json files = Json::array();
  if (msg.files)
    for (const auto& f : *msg.files) files.push_back(f);
  // Extra of another type, such as an array or a string, counts as absent here and in the later
  // steps.
  const bool extra_obj = msg.extra && msg.extra->is_object();
  if (extra_obj) {
    auto it = msg.extra->find("files");
    if (it != msg.extra->end() && it->is_array())
      for (const auto& f : *it) files.push_back(f);
  }

  const std::string kind(text::trim(msg.kind));
  const std::string content(text::trim(msg.content));
  if (is_media_kind(kind) && is_media_address(content)) {
    bool listed = false;
    for (const auto& f : files) {
      if (!f.is_object()) continue;
      auto u = f.find("url");
      // Both sides are trimmed but otherwise compared exactly, so a listed url that differs in the
      // case of one letter does not count as listed.
      if (u != f.end() && u->is_string() && text::trim(u->get_ref<const std::string&>()) == content) {
        listed = true;
        break;
      }
    }
    if (!listed) {
      Json entry = Json::object();
      entry["url"] = content;
      if (extra_obj) {
        auto n = msg.extra->find("name");
        if (n != msg.extra->end() && n->is_string()) {
          auto name = text::trim(n->get_ref<const std::string&>());
          if (!name.empty()) entry["name"] = std::string(name);
        }
      }
      entry["is_image"] = kind == "image";
      entry["media_kind"] = kind;
      files.push_back(std::move(entry));
    }
  }

  Json out = Json::object();
  out["files"] = std::move(files);
  if (msg.sender_account_id) out["sender_account_id"] = *msg.sender_account_id;
  if (msg.sender_name) out["sender_name"] = *msg.sender_name;
  if (msg.sender_avatar) out["sender_avatar"] = *msg.sender_avatar;
  if (extra_obj) {
    for (const char* key : {"tool_events", "agent_thoughts"}) {
      auto it = msg.extra->find(key);
      if (it != msg.extra->end() && !it->is_null()) out[key] = *it;
    }
  }
  // The replace handler turns invalid UTF-8 into U+FFFD; the default handler would throw on it.
  return out.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace bv::ipc
