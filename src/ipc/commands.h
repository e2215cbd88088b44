// The bodies of the 29 commands, grouped by file: window and thinking
// (commands_window.cpp), token and stream (commands_stream.cpp), message
// cache, ingest and search (commands_messages.cpp), downloads, storage and
// updates (commands_downloads.cpp), avatar and log (commands_files.cpp).
// Each takes its read arguments by key; see command_table.cpp for the keys.
#pragma once

#include "ipc/command_table.h"
#include "ipc/context.h"

namespace bv::ipc::cmd {

#define BV_COMMAND(name) Result<OrderedJson> name(CommandContext& ctx, Args& args)
// A body that writes its answer's JSON text itself (CommandTextBody).
#define BV_TEXT_COMMAND(name) Result<std::string> name(CommandContext& ctx, Args& args)
BV_COMMAND(stream_status);
BV_COMMAND(token_set);
BV_COMMAND(token_clear);
BV_COMMAND(subscribe);
BV_COMMAND(active_thread_set);
BV_COMMAND(app_activate);
BV_COMMAND(download_start);
BV_COMMAND(download_cancel);
BV_COMMAND(download_list);
BV_COMMAND(storage_usage);
BV_COMMAND(storage_clear);
BV_TEXT_COMMAND(search_messages);
BV_COMMAND(room_messages_ingest);
BV_TEXT_COMMAND(room_messages_recent);
BV_TEXT_COMMAND(room_messages_before);
BV_COMMAND(conv_messages_ingest);
BV_TEXT_COMMAND(conv_messages_recent);
BV_TEXT_COMMAND(conv_messages_before);
BV_COMMAND(boot_status);
BV_COMMAND(avatar_cache);
BV_COMMAND(share_stream_start);
BV_COMMAND(share_stream_stop);
BV_COMMAND(update_check);
BV_COMMAND(update_install);
BV_COMMAND(log_tail);
BV_COMMAND(log_append);
BV_COMMAND(log_open_dir);
BV_COMMAND(fake_thinking_start);
BV_COMMAND(fake_thinking_stop);
#undef BV_COMMAND
#undef BV_TEXT_COMMAND

}  // namespace bv::ipc::cmd
