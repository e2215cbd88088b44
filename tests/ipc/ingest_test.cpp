// Message ingest and the message-cache reads end to end through the store.
#include <map>
#include <set>

#include "core/db/attachments.h"
#include "fixture.h"

namespace bv::testing {
namespace {

// Sends message batches through the ingest commands and reads them back with the read, search and
// download commands, so the checks cover the way from JSON to a stored row and back. The signed-in
// account on the fake stream decides under whom rows are stored and which ones the message reads
// return, so nearly every test sets it first. The tests settle what ingest does to a record:
// defaults for kind, time and seq, which records are skipped, and what a failure leaves behind.
// Ingest answers the number of records it stored, and skipped ones do not count.
TEST(Ingest, RoomBatchEndToEnd) {
  Harness h;
  h.stream->set_account("acc1");
  const uint64_t wakes = h.downloads->wakes();
  auto n = h.ok("room_messages_ingest", R"({"roomId":"r1","messages":[
    {"id":"m1","seq":1,"sender_type":2,"sender_agent_id":"ag","sender_name":"张三","kind":"","content":"hello 世界",
     "created_at":1700000000,"extra":{"tool_events":[{"z":1,"a":2}]}},
    {"id":"","seq":2,"content":"skipped"},
    {"id":"m2","seq":3,"kind":" image ","content":"  https://files.example/p.PNG ","created_at":1700000000123,
     "files":[{"url":"https://files.example/doc.pdf","name":"doc.pdf","size":10,"is_image":false}]},
    ["m3",4,0,null,null,null,null,"text","third",999999999999,null,null]
  ]})");
  // Four records go in; the one with the empty id is skipped without failing the batch. The array
  // form counts like the object form.
  EXPECT_EQ(n, 3);
  EXPECT_EQ(h.downloads->wakes(), wakes + 1);

  auto rows = h.ok("room_messages_recent", R"({"roomId":"r1","limit":10})");
  ASSERT_EQ(rows.size(), 3u);
  const auto& m1 = rows[0];
  OrderedJson m1_without_extra = m1;
  m1_without_extra["extra_json"] = nullptr;
  // The defaults show here: an empty kind becomes "text", the room id also fills conversation_id
  // and, as "room:r1", thread_id, and 1700000000 is taken as seconds and stored as 1700000000000
  // milliseconds. extra_json is checked apart.
  EXPECT_EQ(m1_without_extra.dump(), R"({"id":"m1","account_id":"acc1","agent_id":"ag","conversation_id":"r1",)"
                                     R"("thread_id":"room:r1","room_id":"r1","role":2,"kind":"text",)"
                                     R"("content":"hello 世界","extra_json":null,"seq":1,"created_at":1700000000000,)"
                                     R"("state":1,"origin":0,"revoked":0,"deleted_at":null})");
  EXPECT_EQ(m1["extra_json"].get<std::string>(),
            jq_sorted(h.dir, R"({"tool_events":[{"z":1,"a":2}],"sender_name":"张三","files":[]})"));
  // The room form keeps the kind as sent, blanks included, yet the message is still treated as an
  // image below.
  EXPECT_EQ(rows[1]["kind"], " image ");
  // This value is already in milliseconds and stays unchanged, while 999999999999 below still
  // counts as seconds and is multiplied by 1000.
  EXPECT_EQ(rows[1]["created_at"], 1700000000123);
  // An image's content is its address: with the blanks trimmed it is added to files after the
  // listed document.
  EXPECT_EQ(rows[1]["extra_json"].get<std::string>(),
            jq_sorted(h.dir, R"({"files":[{"url":"https://files.example/doc.pdf","name":"doc.pdf","size":10,
              "is_image":false},{"url":"https://files.example/p.PNG","is_image":true,"media_kind":"image"}]})"));
  EXPECT_EQ(rows[2]["created_at"], 999999999999000);

  // full-text rows
  auto hits = h.ok("search_messages", R"({"accountId":"acc1","kw":"世"})");
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0]["message_id"], "m1");
  // attachment rows from the extra JSON, listed for the page
  auto list = h.ok("download_list");
  std::set<std::string> urls;
  for (const auto& t : list) urls.insert(t["url"].get<std::string>());
  EXPECT_EQ(urls, (std::set<std::string>{"https://files.example/doc.pdf", "https://files.example/p.PNG"}));
  for (const auto& t : list) {
    EXPECT_EQ(t["id"], db::attachment_id_from_url(t["url"].get<std::string>()));
    EXPECT_EQ(std::vector<std::string>({"id", "name", "url", "size", "done", "state", "local_path", "is_image",
                                        "created_at", "downloaded_at", "pinned"}),
              [&] {
                std::vector<std::string> keys;
                for (auto it = t.begin(); it != t.end(); ++it) keys.push_back(it.key());
                return keys;
              }());
  }

  EXPECT_EQ(h.ok("boot_status").dump(), R"({"has_data":true,"message_count":3})");
}

TEST(Ingest, ConversationSeqCounter) {
  Harness h;
  h.stream->set_account("acc1");
  auto pre = h.ok("conv_messages_ingest", R"({"messages":[
    {"id":"old","conversation_id":"c1","role":0,"content":"x","seq":40,"created_at":1}]})");
  EXPECT_EQ(pre, 1);
  auto n = h.ok("conv_messages_ingest", R"({"messages":[
    {"id":"a","conversation_id":"c1","role":1,"content":"first","created_at":1700000000000,"kind":" tool "},
    {"id":"b","conversation_id":"c1","role":1,"content":"own","seq":45,"created_at":1700000000001,"kind":"  "},
    {"id":"c","conversation_id":"c1","role":1,"content":"zero","seq":0,"created_at":1700000000002,
     "extra_json":"{\"files\":[]}","thread_id":"t1","agent_id":"ag"},
    {"id":"d","conversation_id":"","role":1,"content":"skipped","created_at":1},
    {"id":"e","conversation_id":"c2","role":1,"content":"new conv","seq":-3,"created_at":1}]})");
  EXPECT_EQ(n, 4);
  auto rows = h.ok("conv_messages_recent", R"({"conversationId":"c1","limit":500})");
  std::map<std::string, int64_t> seqs;
  for (const auto& r : rows) seqs[r["id"]] = r["seq"];
  // The counter starts after the largest stored seq, 40. a has no seq and gets 41, b keeps its own
  // 45, and c, whose 0 counts as none, gets 42 rather than 46: a seq given inside the batch does
  // not move the counter.
  EXPECT_EQ(seqs, (std::map<std::string, int64_t>{{"old", 40}, {"a", 41}, {"b", 45}, {"c", 42}}));
  for (const auto& r : rows) {
    if (r["id"] == "a") {
      // Conversation ingest trims the kind, unlike room ingest, and a blank one becomes "text".
      EXPECT_EQ(r["kind"], "tool");
    }
    if (r["id"] == "b") {
      EXPECT_EQ(r["kind"], "text");
    }
    if (r["id"] == "c") {
      EXPECT_EQ(r["extra_json"], "{\"files\":[]}");
      EXPECT_EQ(r["thread_id"], "t1");
      EXPECT_TRUE(r["room_id"].is_null());
    }
  }
  auto c2 = h.ok("conv_messages_recent", R"({"conversationId":"c2","limit":5})");
  ASSERT_EQ(c2.size(), 1u);
  // -3 counts as no seq too, and the first message of a conversation gets 1.
  EXPECT_EQ(c2[0]["seq"], 1);
  // paging below a seq
  auto page = h.ok("conv_messages_before", R"({"conversationId":"c1","beforeSeq":45,"limit":2})");
  // Below 45 lie 40, 41 and 42; the limit keeps the two nearest to 45, and they come back in
  // rising order.
  ASSERT_EQ(page.size(), 2u);
  EXPECT_EQ(page[0]["seq"], 41);
  EXPECT_EQ(page[1]["seq"], 42);
}

// The recall state travels with the object form: a recalled message is
// stored marked, also over an earlier plain copy, and stays so when read back.
TEST(Ingest, RoomRecallStateIsStored) {
  Harness h;
  h.stream->set_account("acc1");
  EXPECT_EQ(h.ok("room_messages_ingest", R"({"roomId":"r1","messages":[
    {"id":"m1","seq":1,"content":"secret","status":1},
    {"id":"m2","seq":2,"content":"x","status":"2"},
    ["m3",3,0,null,null,null,null,"text","y",0,null,null]]})"),
            3);
  // The same id again with status 2 updates the stored row instead of adding one, so the read
  // below still finds three.
  EXPECT_EQ(h.ok("room_messages_ingest", R"({"roomId":"r1","messages":[{"id":"m1","seq":1,"content":"","status":2}]})"),
            1);
  auto rows = h.ok("room_messages_recent", R"({"roomId":"r1","limit":10})");
  ASSERT_EQ(rows.size(), 3u);
  std::map<std::string, int> revoked;
  for (const auto& r : rows) revoked[r["id"].get<std::string>()] = r["revoked"].get<int>();
  // The number 2 marks a recall; the string "2" on m2 does not, and m3 in array form stays
  // unmarked.
  EXPECT_EQ(revoked, (std::map<std::string, int>{{"m1", 1}, {"m2", 0}, {"m3", 0}}));
}

TEST(Ingest, SeqlessMessagesKeepTheirPlaceAndNeverWrap) {
  Harness h;
  h.stream->set_account("acc1");
  auto seqs = [&](const char* conv) {
    std::map<std::string, int64_t> out;
    for (const auto& r :
         h.ok("conv_messages_recent", std::string(R"({"conversationId":")") + conv + R"(","limit":50})"))
      out[r["id"]] = r["seq"];
    return out;
  };
  // Ingested again without seq (an edited message, a second delivery): the
  // stored seq stays, so history keeps its order.
  h.ok("conv_messages_ingest", R"({"messages":[
    {"id":"a","conversation_id":"c1","role":1,"content":"one","created_at":1},
    {"id":"b","conversation_id":"c1","role":1,"content":"two","created_at":2}]})");
  h.ok("conv_messages_ingest", R"({"messages":[
    {"id":"a","conversation_id":"c1","role":1,"content":"one, edited","created_at":1},
    {"id":"c","conversation_id":"c1","role":1,"content":"three","created_at":3}]})");
  // a keeps 1 although it came again without a seq; c takes the next one after the stored 2.
  EXPECT_EQ(seqs("c1"), (std::map<std::string, int64_t>{{"a", 1}, {"b", 2}, {"c", 3}}));
  // Limit 1 returns the message with the highest seq, so the edit of a has not made it the newest.
  EXPECT_EQ(h.ok("conv_messages_recent", R"({"conversationId":"c1","limit":1})")[0]["content"], "three");

  // The largest seq stored: a seq-less message after it saturates instead
  // of wrapping to -2^63.
  h.ok("conv_messages_ingest", R"({"messages":[
    {"id":"top","conversation_id":"c2","role":1,"content":"x","seq":9223372036854775807,"created_at":1}]})");
  h.ok("conv_messages_ingest", R"({"messages":[
    {"id":"next","conversation_id":"c2","role":1,"content":"y","created_at":2},
    {"id":"more","conversation_id":"c2","role":1,"content":"z","created_at":3}]})");
  // INT64_MAX + 1 does not fit, so all three share 9223372036854775807. Seq values are therefore
  // not unique within a conversation.
  for (const auto& [id, seq] : seqs("c2")) EXPECT_EQ(seq, INT64_MAX) << id;
}

TEST(Ingest, NothingWithoutASignedInAccountOrUsableRecords) {
  Harness h;
  const uint64_t wakes = h.downloads->wakes();
  const char* batch = R"({"roomId":"r1","messages":[{"id":"m1","content":"x"}]})";
  // No account is a success with a count of 0, not a refusal; the empty account name below is
  // treated alike.
  EXPECT_EQ(h.ok("room_messages_ingest", batch), 0);
  h.stream->set_account("");
  EXPECT_EQ(h.ok("room_messages_ingest", batch), 0);
  h.stream->set_account("acc1");
  EXPECT_EQ(h.ok("room_messages_ingest", R"({"roomId":"","messages":[{"id":"m1"}]})"), 0);
  EXPECT_EQ(h.ok("room_messages_ingest", R"({"roomId":"r1","messages":[{"id":""},{"id":""}]})"), 0);
  EXPECT_EQ(h.ok("conv_messages_ingest", R"({"messages":[]})"), 0);
  // a refused second record stores nothing, not even the first
  auto [ok, text] = h.call("room_messages_ingest", R"({"roomId":"r1","messages":[{"id":"m1"},{"id":"m2","seq":1.5}]})");
  EXPECT_FALSE(ok);
  // None of the batches so far woke the manager, including the refused one, whose seq 1.5 is no
  // integer.
  EXPECT_EQ(h.downloads->wakes(), wakes);
  EXPECT_EQ(h.ok("boot_status").dump(), R"({"has_data":false,"message_count":0})");

  // rows of an earlier account are not read under another one or none
  EXPECT_EQ(h.ok("room_messages_ingest", batch), 1);
  EXPECT_EQ(h.ok("room_messages_recent", R"({"roomId":"r1","limit":5})").size(), 1u);
  h.stream->set_account("acc2");
  EXPECT_EQ(h.ok("room_messages_recent", R"({"roomId":"r1","limit":5})").size(), 0u);
  EXPECT_EQ(h.ok("boot_status").dump(), R"({"has_data":false,"message_count":0})");
  h.stream->set_account(std::nullopt);
  EXPECT_EQ(h.ok("room_messages_recent", R"({"roomId":"r1","limit":5})").size(), 0u);
  // search names its account itself
  EXPECT_EQ(h.ok("search_messages", R"({"accountId":"acc1","kw":"x","limit":18446744073709551615})").size(), 1u);
  EXPECT_EQ(h.ok("search_messages", R"({"accountId":"acc1","kw":"x","limit":0})").size(), 0u);
}

TEST(Ingest, ReadLimitsAreCappedAt200) {
  Harness h;
  h.stream->set_account("acc1");
  std::string msgs = "[";
  for (int i = 1; i <= 230; ++i)
    msgs +=
        (i > 1 ? "," : "") + std::string(R"({"id":"m)") + std::to_string(i) + R"(","seq":)" + std::to_string(i) + "}";
  msgs += "]";
  // The cap applies to reads, not to ingest: all 230 messages are stored.
  EXPECT_EQ(h.ok("room_messages_ingest", R"({"roomId":"r","messages":)" + msgs + "}"), 230);
  auto rows = h.ok("room_messages_recent", R"({"roomId":"r","limit":500})");
  ASSERT_EQ(rows.size(), 200u);
  // The newest 200 of 230 start at 230 - 200 + 1 = 31, and they come back oldest first.
  EXPECT_EQ(rows[0]["seq"], 31);
  EXPECT_EQ(rows[199]["seq"], 230);
  EXPECT_EQ(h.ok("room_messages_recent", R"({"roomId":"r","limit":0})").size(), 0u);
  // beforeSeq is exclusive, and 1 is the lowest seq here.
  EXPECT_EQ(h.ok("room_messages_before", R"({"roomId":"r","beforeSeq":1,"limit":5})").size(), 0u);
  // the same rows through the conversation commands
  EXPECT_EQ(h.ok("conv_messages_recent", R"({"conversationId":"r","limit":3})").size(), 3u);
}

TEST(Ingest, StoreFailureAnswersItsOutermostMessage) {
  Harness h;
  h.stream->set_account("acc1");
  // With the writer stopped, the batch fails in the store, after its arguments were accepted.
  h.db->stop_writer_for_testing();
  auto [ok, text] = h.call("room_messages_ingest", R"({"roomId":"r","messages":[{"id":"m"}]})");
  EXPECT_FALSE(ok);
  // The store's text is passed on as it stands, without the command name that argument refusals
  // carry.
  EXPECT_EQ(text, "db writer stopped");
}

}  // namespace
}  // namespace bv::testing
