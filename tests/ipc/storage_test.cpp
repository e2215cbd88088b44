// Download and storage commands over the store and the managed folders.
#include "core/db/attachments.h"
#include "fixture.h"

namespace bv::testing {
namespace {

// Only the 10 and 5 bytes of the two real files count, giving 15. Following the link to the other
// folder or to its file would add 1000 each time, and following the loop would count the tree
// again.
TEST(DirSize, SumsFilesAndNeverFollowsLinks) {
  TempDir d;
  TempDir elsewhere;
  write_file(d.path() / "a" / "x", std::string(10, 'x'));
  write_file(d.path() / "a" / "b" / "y", std::string(5, 'y'));
  write_file(elsewhere.path() / "big", std::string(1000, 'z'));
  // links to folders (a cycle among them) and to files count nothing
  std::filesystem::create_directory_symlink(d.path(), d.path() / "a" / "b" / "loop");
  std::filesystem::create_directory_symlink(elsewhere.path(), d.path() / "a" / "out");
  std::filesystem::create_symlink(elsewhere.path() / "big", d.path() / "a" / "big");
  EXPECT_EQ(download::dir_size(d.path()), 15u);
  // A folder that does not exist has size 0 and is not an error.
  EXPECT_EQ(download::dir_size(d.path() / "missing"), 0u);
}

TEST(StorageCommands, UsageListStartCancelClear) {
  Harness h;
  auto usage = h.ok("storage_usage");
  // The database size varies, so it is copied from the answer and checked separately below.
  // Comparing the dumped text also pins the order of the keys. The default limit is 10 * 1024^3
  // bytes.
  EXPECT_EQ(usage.dump(), OrderedJson({{"db_bytes", usage["db_bytes"]},
                                       {"files_bytes", 0},
                                       {"files_limit", 10737418240},
                                       {"logs_bytes", 0},
                                       {"files_dir", (h.app_dir / "files").string()}})
                              .dump());
  EXPECT_GT(usage["db_bytes"].get<uint64_t>(), 0u);
  write_file(h.app_dir / "files" / "avatars" / "a.png", std::string(7, 'a'));
  write_file(h.app_dir / "logs" / "bv.log", std::string(3, 'l'));
  // A negative quota in the store is reported as a limit of 0.
  ASSERT_TRUE(h.db->meta_set("files_quota_bytes", "-5").ok());
  usage = h.ok("storage_usage");
  EXPECT_EQ(usage["files_bytes"], 7);
  EXPECT_EQ(usage["logs_bytes"], 3);
  EXPECT_EQ(usage["files_limit"], 0);

  // The address is trimmed first, so one made of blanks counts as empty.
  EXPECT_EQ(h.call("download_start", R"({"url":"  "})"), std::make_pair(false, std::string("url empty")));
  // A control character would cut or alter the address that is fetched.
  for (const char* url : {R"(https://h/a\u0000.exe)", R"(https://h/a\r\nX: 1)", R"(https://h/a\u007f)"}) {
    // The raw strings hold JSON escapes, which the parser turns into real control characters
    // before the command sees the address.
    EXPECT_EQ(h.call("download_start", std::string(R"({"url":")") + url + "\"}"),
              std::make_pair(false, std::string("url contains a control character")))
        << url;
  }
  EXPECT_EQ(h.ok("download_list").size(), 0u);
  const uint64_t wakes = h.downloads->wakes();
  auto id = h.ok("download_start", R"({"url":" https://h/f.bin ","name":"f.bin","size":12})").get<std::string>();
  // The id is derived from the trimmed address, so the same address with or without blanks leads
  // to the same row.
  EXPECT_EQ(id, db::attachment_id_from_url("https://h/f.bin"));
  EXPECT_EQ(h.downloads->wakes(), wakes + 1);
  // Without maxBytes the default cap applies. Zero and negative values lift the cap, and a
  // positive value such as 99 is used as it is.
  EXPECT_EQ(h.downloads->byte_cap(id), download::kDefaultCap);
  h.ok("download_start", R"({"url":"https://h/f.bin","maxBytes":0})");
  EXPECT_EQ(h.downloads->byte_cap(id), download::kNoCap);
  h.ok("download_start", R"({"url":"https://h/f.bin","maxBytes":-3})");
  EXPECT_EQ(h.downloads->resolve_max_auto_bytes(id), download::kNoCap);
  h.ok("download_start", R"({"url":"https://h/f.bin","maxBytes":99})");
  EXPECT_EQ(h.downloads->byte_cap(id), 99u);

  auto list = h.ok("download_list");
  // Four starts of the same address leave one row. The name and size given by the first start
  // survive the later ones, which carry neither.
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["url"], "https://h/f.bin");
  EXPECT_EQ(list[0]["name"], "f.bin");
  EXPECT_EQ(list[0]["size"], 12);
  EXPECT_EQ(list[0]["state"], 0);
  EXPECT_EQ(list[0]["is_image"], false);
  EXPECT_TRUE(list[0]["local_path"].is_null());
  auto row = h.db->get_attachment(id);
  ASSERT_TRUE(row.ok() && *row);
  // A download started by hand belongs to no message, so the row gets a fixed message id, and
  // "local" as the account while none is set.
  EXPECT_EQ((*row)->message_id, "manual");
  EXPECT_EQ((*row)->account_id, "local");

  // a downloaded file that is present is left alone; cancel queues again
  const auto file = h.app_dir / "files" / "202501" / (id + "-f.bin");
  write_file(file, "content");
  // Puts the row into the state of a finished download whose file is really on disk, so that the
  // next start has something to leave alone.
  db::AttachmentPatch done;
  done.state = db::attachment_state::kDownloaded;
  done.local_path = file.string();
  done.done = 7;
  ASSERT_TRUE(h.db->update_attachment(id, done).ok());
  h.ok("download_start", R"({"url":"https://h/f.bin"})");
  EXPECT_EQ(h.ok("download_list")[0]["state"], 2);
  h.ok("download_cancel", R"({"id":")" + id + R"("})");
  EXPECT_EQ(h.ok("download_list")[0]["state"], 0);

  // a recorded path outside the files folder is never deleted
  const auto outside = h.dir.path() / "keep.txt";
  write_file(outside, "keep");
  h.stream->set_account("acc1");
  auto id2 = h.ok("download_start", R"({"url":"https://h/g.bin"})").get<std::string>();
  db::AttachmentPatch elsewhere;
  elsewhere.local_path = outside.string();
  // This row now points at a file beside the managed folder, and the clear below must drop the row
  // without touching that file.
  ASSERT_TRUE(h.db->update_attachment(id2, elsewhere).ok());
  EXPECT_EQ((*h.db->get_attachment(id2))->account_id, "acc1");

  EXPECT_EQ(h.call("storage_clear", R"({"scope":"logs"})"), std::make_pair(false, std::string("unknown scope: logs")));
  h.ok("storage_clear", R"({"scope":"files"})");
  EXPECT_FALSE(std::filesystem::exists(file));
  EXPECT_TRUE(std::filesystem::exists(outside));
  // The folder itself remains, or is there again, after its contents are gone.
  EXPECT_TRUE(std::filesystem::is_directory(h.app_dir / "files"));
  EXPECT_TRUE(std::filesystem::is_empty(h.app_dir / "files"));
  EXPECT_EQ(h.ok("download_list").size(), 0u);

  h.stream->set_account("acc1");
  // Stores one message, so that the count of 0 at the end shows that scope "all" removes messages
  // too.
  h.ok("room_messages_ingest", R"({"roomId":"r","messages":[{"id":"m"}]})");
  write_file(h.app_dir / "files" / "avatars" / "b.png", "b");
  h.ok("storage_clear", R"({"scope":"all"})");
  EXPECT_TRUE(std::filesystem::is_empty(h.app_dir / "files"));
  EXPECT_EQ(h.ok("boot_status")["message_count"], 0);
}

}  // namespace
}  // namespace bv::testing
