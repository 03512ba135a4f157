/*
 * Checks the text format of redo files at two levels. Header and entry lines are split into fields
 * at tabs, and the field count, numbers and sizes are verified; the JSON text of an entry is then
 * read into a typed entry and written back. The expected messages show which check speaks first
 * when several could.
 */
#include "qos/redo_format.h"

#include <gtest/gtest.h>

#include "support/expect_error.h"
#include "support/log_capture.h"

namespace drovan::test {
namespace {

using namespace redo_format;
constexpr auto plain = RedoEntry::DataFormat::plain;

TEST(RedoFormat, ReadsBothHeaderVersions) {
  EXPECT_EQ(parse_header("QNRAREDO\t2\t7\t500"), (Header{7, 2, 500}));
  // A version 1 header has no third field, so that member is 0.
  EXPECT_EQ(parse_header("QNRAREDO\t1\t4"), (Header{4, 1, 0}));
  EXPECT_ERROR(parse_header("QNRAREDO\t3\t1\t0"), redo_log_error::unsupported_version);
}

TEST(RedoFormat, NamesWhatIsWrongWithAHeader) {
  // A version is judged only once another field follows it: "0" alone ends too early, "0" and "x"
  // give an invalid version. Numbers must be in their shortest form, so "01" fails, and a trailing
  // tab opens one more field, which is too many here.
  const std::pair<const char*, const char*> cases[] = {
      {"", "premature end of header"},
      {"qnraredo\t2\t1\t0", "magic word mismatch"},
      {"QNRAREDO\t0", "premature end of header"},
      {"QNRAREDO\t0\tx", "invalid version"},
      {"QNRAREDO\t2\t01\t0", "String conversion error: invalid value - file_id"},
      {"QNRAREDO\t2\t1\t", "premature end of header"},
      {"QNRAREDO\t1\t4\t0", "extra fields encountered"},
      {"QNRAREDO\t2\t1\t0\t", "extra fields encountered"},
      {"QNRAREDO\t2\t0\t0", "invalid file id"},
  };
  for (const auto& bad : cases) EXPECT_ERROR(parse_header(bad.first), redo_log_error::invalid_header, bad.second);
}

TEST(RedoFormat, NamesWhatIsWrongWithAnEntryLine) {
  EXPECT_EQ(parse_entry("3\t0\t5\thello").data, "hello");
  // The fields are type, data format, size and data. The size must match exactly, so a stray
  // carriage return turns 5 into 6. 4294967299 is 2^32 + 3 and would pass for the valid type 3 if
  // it were cut to 32 bits.
  const std::pair<const char*, const char*> cases[] = {
      {"", "premature end of entry"},
      {"3\t0\t5\t", "premature end of entry"},
      {"3\t0\t05\thello", "String conversion error: invalid value - size"},
      {"3\t0\t5\thello\r", "invalid data size (expected 5 - found 6)"},
      {"3\t0\t5\thello\tx", "extra fields encountered"},
      {"0\t0\t5\thello", "invalid type value"},
      {"4294967299\t0\t5\thello", "unsupported type value"},
      {"3\t2\t5\thello", "unsupported data format value"},
      {"3\t0\t0\thello", "invalid size value"},
  };
  for (const auto& bad : cases) EXPECT_ERROR(parse_entry(bad.first), redo_log_error::invalid_data, bad.second);
}

TEST(RedoEntry, WritesBackTheTextItRead) {
  const std::string subscribe = R"({"sub_id":18446744073709551615,"link_path":"/a\t\"b","last_commit_id":7})";
  const std::string value = R"({"val_id":3,"value":{"$is":"x","a":[-1,0.5,null,"\n"]},"timestamp":"t\""})";
  EXPECT_EQ(RedoSubscribe::from_str(subscribe, plain).to_str(), subscribe);
  EXPECT_EQ(RedoValue::from_str(value, plain).to_str(), value);
  const std::string relayed = R"({"val_id":3,"value":1,"timestamp":"t","source_id":18446744073709551615})";
  EXPECT_EQ(RedoValue::from_str(relayed, plain).to_str(), relayed);
  EXPECT_EQ(RedoValue::from_str(relayed, plain).get_source_id(), 18446744073709551615U);
  // Input need not be in written form: key order and spacing are normalised, and unknown keys are
  // lost.
  EXPECT_EQ(RedoCommit::from_str(R"({"val_id":2, "sub_id":1})", plain).to_str(), R"({"sub_id":1,"val_id":2})");
  EXPECT_EQ(RedoUnsubscribe::from_str(R"({"sub_id":1,"more":2})", plain).to_str(), R"({"sub_id":1})");
}

TEST(RedoEntry, RefusesBadTexts) {
  const LogCapture quiet;
  // The code is a std::error_code so that two different error enums fit one table. The order of
  // checks shows too: a missing val_id is reported before the wrong type of sub_id, and a zero
  // sub_id before a zero val_id.
  const struct {
    const char* text;
    std::error_code code;
    const char* detail;
  } cases[] = {
      {"", redo_log_error::invalid_data, "JSON parsing failed"},
      {"{}", redo_log_error::invalid_data, "empty object"},
      {"[]", broker_error::rapidjson_error, "IsObject()"},
      {R"({"sub_id":"1"})", redo_log_error::invalid_data, "val_id missing"},
      {R"({"sub_id":-1,"val_id":1})", broker_error::rapidjson_error, "IsUint64()"},
      {R"({"sub_id":1,"val_id":7.0})", broker_error::rapidjson_error, "IsUint64()"},
      {R"({"sub_id":0,"val_id":0})", redo_log_error::invalid_id, "sub_id"},
      {R"({"sub_id":1,"val_id":0})", redo_log_error::invalid_id, "val_id"},
  };
  for (const auto& bad : cases) EXPECT_ERROR(RedoCommit::from_str(bad.text, plain), bad.code, bad.detail);
}

}  // namespace
}  // namespace drovan::test
