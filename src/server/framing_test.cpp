#include "server/framing.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace stridemark {
namespace {

// Feeds the reader from a string, a few bytes per read, so that texts and
// white space straddle reads.
struct ChunkedInput {
  std::string data;
  size_t chunk;
  size_t pos = 0;
  size_t reads = 0;
  long atEnd = 0;  // what a read past the data returns
  long operator()(char* buf, size_t n) {
    ++reads;
    if (pos == data.size()) return atEnd;
    size_t take = std::min({n, chunk, data.size() - pos});
    std::copy(data.begin() + pos, data.begin() + pos + take, buf);
    pos += take;
    return static_cast<long>(take);
  }
};

struct Outcome {
  std::vector<std::string> messages;
  MessageReader::Status last;
  std::string error;
};

Outcome readAll(const std::string& data, size_t chunk = 3, size_t limit = kMaxMessageBytes,
                long atEnd = 0) {
  auto input = std::make_shared<ChunkedInput>(ChunkedInput{data, chunk});
  input->atEnd = atEnd;
  MessageReader reader([input](char* b, size_t n) { return (*input)(b, n); }, limit);
  Outcome out;
  std::string m;
  while ((out.last = reader.next(m)) == MessageReader::Status::Message) out.messages.push_back(m);
  out.error = reader.error();
  return out;
}

TEST(MessageReader, SplitsTextsSeparatedByLineEnds) {
  for (size_t chunk : {1, 3, 1000}) {
    Outcome o = readAll("\n  {\"a\":\"}\\\"{\"}\r\n\n[1,{\"b\":[]}]\n{}", chunk);
    EXPECT_EQ(o.last, MessageReader::Status::End);
    ASSERT_EQ(o.messages.size(), 3u);
    EXPECT_EQ(o.messages[0], "{\"a\":\"}\\\"{\"}");
    EXPECT_EQ(o.messages[1], "[1,{\"b\":[]}]");
    EXPECT_EQ(o.messages[2], "{}");
  }
}

TEST(MessageReader, EndsTheSessionOnBadFraming) {
  struct Case {
    std::string input;
    size_t messagesBefore;
    std::string error;
  } cases[] = {
      // Read three bytes at a time, the byte after "{}" is always at hand.
      {"{} {}\n", 0, "invalid trailing data at the end of stream"},
      {"{}x", 0, "invalid trailing data at the end of stream"},
      {"{}\t\n", 0, "invalid trailing data at the end of stream"},
      // Here it arrives with the next read, after the text was handed out.
      {"{\"ab\"} {}\n", 1, "invalid trailing data at the end of stream"},
      {"{\"a\":1", 0, "unexpected end of JSON input"},
      {"42\n", 0, "invalid JSON-RPC message"},
      {std::string(1001, '[') + std::string(1001, ']'), 0,
       "json: exceeded maximum nesting depth of 1000"},
  };
  for (const Case& c : cases) {
    Outcome o = readAll(c.input);
    EXPECT_EQ(o.last, MessageReader::Status::Failed) << c.input.substr(0, 20);
    EXPECT_EQ(o.messages.size(), c.messagesBefore) << c.input.substr(0, 20);
    EXPECT_EQ(o.error, c.error) << c.input.substr(0, 20);
  }
}

TEST(MessageReader, CleanEndAfterWhiteSpaceOrNothing) {
  EXPECT_EQ(readAll("").last, MessageReader::Status::End);
  EXPECT_EQ(readAll(" \n\r\n\t ").last, MessageReader::Status::End);
  Outcome o = readAll("{}\n\n   ");
  EXPECT_EQ(o.last, MessageReader::Status::End);
  EXPECT_EQ(o.messages.size(), 1u);
}

// A stopped input ends the session as its end does, also in the middle of
// a text, which is dropped.
TEST(MessageReader, StoppedInputEndsCleanlyAndDropsACutText) {
  for (const char* rest : {"", "\n  ", "\n{\"a\":[1,", "\n{\"a\":\"}"}) {
    Outcome o = readAll(std::string("{}") + rest, 3, kMaxMessageBytes, MessageReader::kStopped);
    EXPECT_EQ(o.last, MessageReader::Status::End) << rest << ": " << o.error;
    EXPECT_EQ(o.messages, std::vector<std::string>{"{}"}) << rest;
  }
}

TEST(MessageReader, NestingOfExactlyTheBoundIsAccepted) {
  Outcome o = readAll(std::string(1000, '[') + std::string(1000, ']'));
  EXPECT_EQ(o.last, MessageReader::Status::End);
  EXPECT_EQ(o.messages.size(), 1u);
}

TEST(MessageReader, LimitCountsFromTheEndOfThePreviousText) {
  // A limit of 10 bytes: leading white space counts towards it.
  EXPECT_EQ(readAll("{\"a\":\"12\"}", 4, 10).messages.size(), 1u);  // exactly 10
  EXPECT_EQ(readAll("{\"a\":\"123\"}", 4, 10).error,
            "inbound JSON-RPC frame exceeded the configured maximum line length");
  EXPECT_EQ(readAll("\n{\"a\":\"12\"}", 4, 10).last, MessageReader::Status::Failed);
  Outcome o = readAll("{\"a\":\"12\"}\n{\"b\":\"3\"}", 4, 10);
  EXPECT_EQ(o.messages.size(), 2u);  // the line end after the first starts the second's count
  EXPECT_EQ(readAll(std::string(11, ' '), 4, 10).last, MessageReader::Status::Failed);
}

TEST(MessageReader, FullSizeMessageUsesBoundedMemory) {
  // 16 MiB of one string: accepted at the limit, refused one byte over,
  // and an endless stream is refused without reading it all.
  std::string body(kMaxMessageBytes - 8, 'x');
  EXPECT_EQ(readAll("{\"a\":\"" + body + "\"}", 1 << 16).messages.size(), 1u);
  EXPECT_EQ(readAll("{\"a\":\"" + body + "x\"}", 1 << 16).last, MessageReader::Status::Failed);

  size_t served = 0;
  MessageReader endless(
      [&](char* b, size_t n) {
        std::fill(b, b + n, served == 0 ? '[' : ' ');
        if (served == 0) b[1] = '"';
        served += n;
        return static_cast<long>(n);
      },
      kMaxMessageBytes);
  std::string m;
  EXPECT_EQ(endless.next(m), MessageReader::Status::Failed);
  EXPECT_LE(served, kMaxMessageBytes + 65536);
}

TEST(MessageReader, ManyTextsAcrossManyBufferRefills) {
  // Texts of growing size in reads of a few bytes: the buffer fills, moves
  // what is unread to its front and grows, many times over.
  std::string input, want;
  std::vector<std::string> texts;
  for (int i = 0; i < 10000; ++i) {
    texts.push_back("{\"n\":\"" + std::string(static_cast<size_t>(i % 300), 'x') + std::to_string(i) + "\"}");
    input += texts.back() + (i % 2 ? "\n" : "\r\n  ");
  }
  for (size_t chunk : {7, 65536}) {
    Outcome o = readAll(input, chunk);
    EXPECT_EQ(o.last, MessageReader::Status::End) << o.error;
    EXPECT_EQ(o.messages, texts) << chunk;
  }
}

TEST(MessageReader, ReadFailureEndsTheSession) {
  MessageReader reader([](char*, size_t) { return -1L; });
  std::string m;
  EXPECT_EQ(reader.next(m), MessageReader::Status::Failed);
}

}  // namespace
}  // namespace stridemark
