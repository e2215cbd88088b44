// Ingest records: decoding texts of both forms, and the room extra JSON
// compared byte for byte with jq -cS.
#include "ipc/records.h"
#include "fixture.h"
#include "ipc/room_extra.h"

namespace bv::testing {
namespace {

// Gives "ok" or the refusal text. The text has to be valid JSON, so that a refusal comes from the
// record reader and not from the parser.
std::string room_error(const std::string& text) {
  auto r = ipc::read_room_msg(Json::parse(text));
  return r ? "ok" : r.error().message();
}
std::string conv_error(const std::string& text) {
  auto r = ipc::read_conv_msg(Json::parse(text));
  return r ? "ok" : r.error().message();
}

// A null sender_name counts as absent, and the array under status causes no refusal. Numbers
// default to 0 and kind to "text".
TEST(Records, RoomObjectWithOnlyIdTakesTheDefaults) {
  auto r = ipc::read_room_msg(Json::parse(R"({"id":"m1","sender_name":null,"status":[1,2]})"));
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(r->id, "m1");
  EXPECT_EQ(r->seq, 0);
  EXPECT_EQ(r->sender_type, 0);
  EXPECT_EQ(r->kind, "text");
  EXPECT_EQ(r->content, "");
  EXPECT_EQ(r->created_at, 0);
  // One negated "or" covers all four optional fields: a single one that is set fails the check.
  EXPECT_FALSE(r->sender_name || r->sender_account_id || r->files || r->extra);
}

// Pins the exact wording and also which error wins when a record has several. Object members are
// checked in key order and missing ones only afterwards, so {"seq":"1"} complains about seq and
// not about the absent id. The integer cases sit one step outside i32: 2147483648 is one above its
// maximum and -2147483649 one below its minimum. Records may also be arrays, where the position
// picks the field and the length must match exactly: 12 for a room message, 10 for a conversation
// message.
TEST(Records, RefusalTexts) {
  // The flag picks the reader, room or conversation, and the last member is the refusal text, or
  // "ok" where the record must be accepted.
  struct Case {
    bool room;
    const char* json;
    const char* text;
  } cases[] = {
      {true, R"({"id":"a","kind":null})", "invalid type: null, expected a string"},
      {true, R"({"id":"a","seq":1.0})", "invalid type: floating point `1.0`, expected i64"},
      {true, R"({"id":"a","sender_type":2147483648})", "invalid value: integer `2147483648`, expected i32"},
      {true, R"({"id":"a","sender_type":-2147483649})", "invalid value: integer `-2147483649`, expected i32"},
      {true, R"({"id":"a","created_at":"12"})", "invalid type: string \"12\", expected i64"},
      // the seq is refused before the missing id is noticed
      {true, R"({"seq":"1"})", "invalid type: string \"1\", expected i64"},
      // created_at sorts before seq
      {true, R"({"id":"a","seq":"x","created_at":true})", "invalid type: boolean `true`, expected i64"},
      {true, R"({"id":"a","files":{}})", "invalid type: map, expected a sequence"},
      {true, R"({"id":"a","content":"q\"\\\n"})", "ok"},
      {true, R"({"id":7})", "invalid type: integer `7`, expected a string"},
      {true, R"({"id":"a","kind":"say \"hi\"\\","seq":[]})", "invalid type: sequence, expected i64"},
      {true, R"("x")", "invalid type: string \"x\", expected struct RoomMsgDto"},
      {true, R"(["a",1,0,null,null,null,null,"text","",0,null])",
       "invalid length 11, expected struct RoomMsgDto with 12 elements"},
      {true, R"(["a",1,0,null,null,null,null,"text","",0,null,null,1])",
       "invalid length 13, expected fewer elements in array"},
      {true, R"(["a",1,0,null,null,null,null,"text","",0,null,null])", "ok"},
      // in a short array a bad element is reported before the length
      {true, R"(["a",1.5])", "invalid type: floating point `1.5`, expected i64"},
      {false, R"({"created_at":1})", "missing field `id`"},
      {false, R"({"id":"a","conversation_id":"c","created_at":1})", "missing field `role`"},
      {false, R"({"id":"a","conversation_id":"c","role":1,"content":"x","created_at":1,"extra_json":{"a":1}})",
       "invalid type: map, expected a string"},
      {false, R"({"id":"a","conversation_id":"c","role":1,"content":"x","created_at":1,"extra_json":"{\"a\":1}"})",
       "ok"},
      {false, R"({"id":"a","conversation_id":"c","role":1,"content":"x","created_at":null})",
       "invalid type: null, expected i64"},
      {false, R"(["a",null,"c",null,1,null,"x",null,null,5])", "ok"},
      {false, R"(["a",null,"c"])", "invalid length 3, expected struct ConvMsgDto with 10 elements"},
  };
  for (const auto& c : cases) {
    std::string got = c.room ? room_error(c.json) : conv_error(c.json);
    // The input is printed on failure, since the loop gives every case the same source position.
    EXPECT_EQ(got, c.text) << c.json;
  }
}

// The list is all or nothing: the good first element is not returned once the second is refused.
// An empty list is valid and yields no records.
TEST(Records, ListRefusesOnTheFirstBadElement) {
  auto r = ipc::read_room_msgs(Json::parse(R"([{"id":"a"},{"id":"b","seq":"x"},{"id":"c"}])"));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "invalid type: string \"x\", expected i64");
  EXPECT_TRUE(ipc::read_room_msgs(Json::parse("[]"))->empty());
}

// In the second case the kind, address and name are trimmed before the new entry is built, giving
// "pic" for "  pic ". In the third the listed address matches once its blanks are ignored, so
// nothing is added, yet the entry keeps its blanks in the output. An empty sender_avatar is
// written while a null agent_thoughts is left out. A blank name, as in the video case, gives an
// entry without a name.
TEST(RoomExtraJson, MatchesJqSortedCompactOutput) {
  TempDir dir;
  struct Case {
    const char* record;
    const char* expected_unsorted;  // the same object, keys in any order
  } cases[] = {
      {R"({"id":"a"})", R"({"files":[]})"},
      // media address not listed yet: a new entry; extra.name trimmed
      {R"({"id":"a","kind":" image ","content":"  https://h/x.png ","extra":{"name":"  pic ","zeta":1}})",
       R"({"files":[{"url":"https://h/x.png","name":"pic","media_kind":"image","is_image":true}]})"},
      // already listed (with blanks around it): nothing added; page objects sorted at every depth
      {R"({"id":"a","kind":"file","content":"http://h/f.pdf","files":[{"url":" http://h/f.pdf ","z":{"b":1,"a":[{"y":2,"x":1}]},"name":"f"}],"sender_name":"名字","sender_avatar":"","sender_account_id":"u1"})",
       R"({"sender_name":"名字","sender_avatar":"","sender_account_id":"u1","files":[{"z":{"a":[{"x":1,"y":2}],"b":1},"url":" http://h/f.pdf ","name":"f"}]})"},
      // extra.files appended; tool_events and agent_thoughts copied; null dropped
      {R"({"id":"a","files":[1,"s"],"extra":{"files":[{"q":"\u0001\t\"\\"}],"tool_events":[{"b":1.5,"a":null}],"agent_thoughts":null}})",
       R"({"tool_events":[{"a":null,"b":1.5}],"files":[1,"s",{"q":"\u0001\t\"\\"}]})"},
      // upper-case kind or scheme: no entry; extra as a string: ignored
      {R"({"id":"a","kind":"Image","content":"https://h/x.png","extra":"str"})", R"({"files":[]})"},
      {R"({"id":"a","kind":"image","content":"HTTPS://h/x.png"})", R"({"files":[]})"},
      {R"({"id":"a","kind":"video","content":"http://h/v.mp4","extra":{"name":"   "}})",
       R"({"files":[{"media_kind":"video","url":"http://h/v.mp4","is_image":false}]})"},
  };
  for (const auto& c : cases) {
    auto rec = ipc::read_room_msg(Json::parse(c.record));
    ASSERT_TRUE(rec.ok()) << c.record;
    // Compares strings and not parsed values, so key order, spacing and escapes must agree with jq
    // as well.
    EXPECT_EQ(ipc::room_msg_extra_json(*rec), jq_sorted(dir, c.expected_unsorted)) << c.record;
  }
}

// 1e2 was read as a floating-point number and stays one, so it prints as 100.0. The last value is
// 2^64 - 1, which does not fit a signed 64-bit integer and must not turn negative or lose digits.
TEST(RoomExtraJson, NumbersKeepTheirShortestForm) {
  auto rec = ipc::read_room_msg(Json::parse(R"({"id":"a","files":[1e2,0.1,-7,18446744073709551615]})"));
  ASSERT_TRUE(rec.ok());
  EXPECT_EQ(ipc::room_msg_extra_json(*rec), R"({"files":[100.0,0.1,-7,18446744073709551615]})");
}

// The border is 10^12. One below it counts as seconds and is multiplied by 1000, while 10^12
// itself is taken as milliseconds already. Zero and negative values pass through unchanged.
TEST(TimeRule, SecondsBecomeMilliseconds) {
  EXPECT_EQ(db::created_at_ms(999'999'999'999), 999'999'999'999'000);
  EXPECT_EQ(db::created_at_ms(1), 1000);
  EXPECT_EQ(db::created_at_ms(1'000'000'000'000), 1'000'000'000'000);
  EXPECT_EQ(db::created_at_ms(0), 0);
  EXPECT_EQ(db::created_at_ms(-5), -5);
}

}  // namespace
}  // namespace bv::testing
