#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "http/chunked_body.h"
#include "http/http_request.h"
#include "http/http_response.h"
#include "http/http_response_reader.h"

namespace brennick {
namespace {

using State = ResponseReader::State;

struct ReaderCase {
  const char* name;
  bool persistent;
  bool headers_only;
  std::string bytes;
  State state;
  int status;
  bool reusable;
  // Bytes past the response's end, left for whatever comes next.
  std::size_t left_over = 0;
};

void PrintTo(const ReaderCase& c, std::ostream* os) { *os << c.name; }

class ResponseReaderTest : public ::testing::TestWithParam<ReaderCase> {};

// Whole, then one byte at a time: the end is found at the same byte.
TEST_P(ResponseReaderTest, FindsTheResponsesEndHoweverItArrives) {
  const ReaderCase& c = GetParam();
  for (const bool bytewise : {false, true}) {
    ResponseReader reader(c.persistent, c.headers_only);
    std::size_t used = 0;
    if (bytewise) {
      for (std::size_t i = 0; i < c.bytes.size() && !reader.Ended(); ++i) {
        used += reader.Take(std::string_view(c.bytes).substr(i, 1));
      }
    } else {
      used = reader.Take(c.bytes);
    }
    if (!reader.Ended()) reader.ConnectionEnded(true);
    EXPECT_EQ(reader.state(), c.state) << (bytewise ? "bytewise" : "whole");
    EXPECT_EQ(reader.status(), c.status);
    EXPECT_EQ(reader.Reusable(), c.reusable);
    if (c.persistent && c.state != State::kBroken && c.state != State::kTooLong) {
      EXPECT_EQ(c.bytes.size() - used, c.left_over);
    }
  }
}

const std::string kOk11 = "HTTP/1.1 200 OK\r\n";
const std::string kChunked = kOk11 + "Transfer-Encoding: chunked\r\n\r\n";

INSTANTIATE_TEST_SUITE_P(
    Framing, ResponseReaderTest,
    ::testing::Values(
        ReaderCase{"LengthKeeps", true, false, kOk11 + "Content-Length: 5\r\n\r\nhello",
                   State::kComplete, 200, true},
        ReaderCase{"LengthLeavesWhatFollows", true, false,
                   kOk11 + "Content-Length: 2\r\n\r\nhiHTTP/1.1", State::kComplete, 200, true, 8},
        ReaderCase{"OneShotTakesEverything", false, false,
                   "HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nhi+more", State::kComplete, 200,
                   false},
        ReaderCase{"ChunkedWithExtensionsAndTrailers", true, false,
                   kChunked + "5;name=\"v\"\r\nhello\r\n1A \t;x\r\n" + std::string(26, 'z') +
                       "\r\n0\r\nX-Sum: 1\r\nY: 2\r\n\r\n",
                   State::kComplete, 200, true},
        ReaderCase{"ChunkedBeatsLength", true, false,
                   kOk11 + "Content-Length: 100\r\nTransfer-Encoding: gzip, chunked\r\n\r\n"
                           "3\r\nabc\r\n0\r\n\r\n",
                   State::kComplete, 200, true},
        ReaderCase{"ChunkedLeadingZeros", true, false,
                   kChunked + "0000000000000000000003\r\nabc\r\n0\r\n\r\n", State::kComplete, 200,
                   true},
        ReaderCase{"ChunkSizeTooLarge", true, false, kChunked + "1000000000000000\r\n",
                   State::kBroken, 200, false},
        ReaderCase{"ChunkSizeOverflow", true, false, kChunked + "FFFFFFFFFFFFFFFFFFFF\r\n",
                   State::kBroken, 200, false},
        ReaderCase{"ChunkSizeNotHex", true, false, kChunked + "xyz\r\n", State::kBroken, 200,
                   false},
        ReaderCase{"ChunkSizeMissing", true, false, kChunked + ";ext\r\n", State::kBroken, 200,
                   false},
        ReaderCase{"ChunkSizeNegative", true, false, kChunked + "-5\r\nhello\r\n", State::kBroken,
                   200, false},
        ReaderCase{"DataWithoutCrLf", true, false, kChunked + "5\r\nhelloX\r\n0\r\n\r\n",
                   State::kBroken, 200, false},
        ReaderCase{"BareLfAfterSize", true, false, kChunked + "5\nhello\r\n0\r\n\r\n",
                   State::kBroken, 200, false},
        ReaderCase{"OverlongSizeLine", true, false,
                   kChunked + "5;" + std::string(ChunkedBody::kLineLimit, 'e') + "\r\nhello\r\n",
                   State::kBroken, 200, false},
        ReaderCase{"OverlongTrailer", true, false,
                   kChunked + "0\r\nX: " + std::string(ChunkedBody::kLineLimit, 't') + "\r\n\r\n",
                   State::kBroken, 200, false},
        ReaderCase{"ChunkedCutByTheEnd", true, false, kChunked + "5\r\nhel", State::kCut, 200,
                   false},
        ReaderCase{"NoLengthReadsToTheEnd", true, false, kOk11 + "\r\nbody", State::kComplete, 200,
                   false},
        ReaderCase{"OtherCodingReadsToTheEnd", true, false,
                   kOk11 + "Transfer-Encoding: gzip\r\n\r\nbody", State::kComplete, 200, false},
        ReaderCase{"ConnectionClose", true, false,
                   kOk11 + "Connection: keep-alive, Close\r\nContent-Length: 0\r\n\r\n",
                   State::kComplete, 200, false},
        ReaderCase{"Http10KeepsOnlyWhenTold", true, false,
                   "HTTP/1.0 200 OK\r\nContent-Length: 0\r\n\r\n", State::kComplete, 200, false},
        ReaderCase{"Http10KeepAlive", true, false,
                   "HTTP/1.0 200 OK\r\nConnection: keep-alive\r\nContent-Length: 0\r\n\r\n",
                   State::kComplete, 200, true},
        ReaderCase{"NoContentHasNoBody", true, false,
                   "HTTP/1.1 204 No Content\r\nContent-Length: 9\r\n\r\n", State::kComplete, 204,
                   true},
        ReaderCase{"NotModifiedHasNoBody", true, false,
                   "HTTP/1.1 304 Not Modified\r\nContent-Length: 9\r\n\r\n", State::kComplete, 304,
                   true},
        ReaderCase{"HeadHasNoBody", true, true, kOk11 + "Content-Length: 9\r\n\r\n",
                   State::kComplete, 200, true},
        ReaderCase{"InterimThenFinal", true, false,
                   "HTTP/1.1 100 Continue\r\n\r\n" + kOk11 + "Content-Length: 1\r\n\r\nx",
                   State::kComplete, 200, true},
        ReaderCase{"ErrorStatusStillFramed", true, false,
                   "HTTP/1.1 404 Not Found\r\nContent-Length: 3\r\n\r\nno!", State::kComplete, 404,
                   true},
        ReaderCase{"HeaderTooLongPersistent", true, false,
                   kOk11 + std::string(ResponseReader::kHeaderLimit, 'h'), State::kTooLong, -1,
                   false},
        ReaderCase{"HeaderTooLongOneShotIsBody", false, false,
                   kOk11 + std::string(ResponseReader::kHeaderLimit, 'h'), State::kComplete, 200,
                   false},
        ReaderCase{"CutInTheHeader", true, false, kOk11 + "Content-", State::kCut, -1, false},
        ReaderCase{"LengthCutShort", true, false, kOk11 + "Content-Length: 9\r\n\r\nabc",
                   State::kCut, 200, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ChunkedBody, NothingIsTakenPastItsEnd) {
  ChunkedBody body;
  const std::string bytes = "3\r\nabc\r\n0\r\n\r\nNEXT";
  EXPECT_EQ(body.Take(bytes), bytes.size() - 4);
  EXPECT_EQ(body.state(), ChunkedBody::State::kDone);
  EXPECT_EQ(body.Take("more"), 0u);
}

TEST(HttpRequestHead, EveryOptionOffIsTheHttp10Get) {
  const HttpRequestOptions off;
  EXPECT_EQ(RequestHead(off, "/index.html", "mailhost:8080"),
            "GET /index.html HTTP/1.0\r\nHost: mailhost:8080\r\n\r\n");
  HttpRequestOptions all;
  all.keep_alive = true;
  all.method = "POST";
  all.headers = {"X-A: 1", "host: other"};
  all.body = "a=1";
  EXPECT_EQ(RequestHead(all, "/f", "h"),
            "POST /f HTTP/1.1\r\nX-A: 1\r\nhost: other\r\nContent-Length: 3\r\n\r\n");
}

TEST(HttpRequestHead, WhatCannotGoOnTheWireIsRefused) {
  EXPECT_EQ(MethodProblem("PROPFIND"), std::nullopt);
  for (const char* bad : {"", "GET /", "G\rE", "GET\n", "(GET)"}) {
    EXPECT_NE(MethodProblem(bad), std::nullopt) << bad;
  }
  EXPECT_EQ(HeaderLineProblem("Accept: */*"), std::nullopt);
  EXPECT_EQ(HeaderLineProblem("X-Empty:"), std::nullopt);
  for (const std::string& bad :
       {std::string("NoColon"), std::string("X: a\r\nInjected: 1"), std::string("X: a\nY: b"),
        std::string("X: a\rb"), std::string("X: a\0b", 6), std::string(": no name"),
        std::string("Bad Name: v"), std::string("Content-Length: 5"),
        std::string("transfer-encoding: chunked")}) {
    EXPECT_NE(HeaderLineProblem(bad), std::nullopt) << bad;
  }
}

TEST(HttpRequestHead, AUrlListSkipsEmptyLinesAndRefusesWhatIsNoUri) {
  std::vector<std::string> urls;
  EXPECT_EQ(ReadUrlList("/a\r\n\n/b?c=d\n\r\n/e", urls), std::nullopt);
  EXPECT_EQ(urls, (std::vector<std::string>{"/a", "/b?c=d", "/e"}));
  EXPECT_NE(ReadUrlList("", urls), std::nullopt);
  EXPECT_NE(ReadUrlList("\n\r\n\n", urls), std::nullopt);
  EXPECT_NE(ReadUrlList("/a b\n", urls), std::nullopt);
  EXPECT_NE(ReadUrlList("/a\tb\n", urls), std::nullopt);
}

struct StartCase {
  const char* name;
  std::string bytes;
  State state;
  // What came instead of a status line, quoted.
  std::string instead;
};

void PrintTo(const StartCase& c, std::ostream* os) { *os << c.name; }

class ResponseStartTest : public ::testing::TestWithParam<StartCase> {};

// Whole, then one byte at a time: the first byte that cannot begin a status
// line ends the response, whatever else is still to come, and what came
// with it is quoted.
TEST_P(ResponseStartTest, TheFirstBytesTellWhetherAResponseBegins) {
  const StartCase& c = GetParam();
  for (const bool bytewise : {false, true}) {
    ResponseReader reader(true, false, true);
    if (bytewise) {
      for (std::size_t i = 0; i < c.bytes.size() && !reader.Ended(); ++i) {
        reader.Take(std::string_view(c.bytes).substr(i, 1));
      }
    } else {
      reader.Take(c.bytes);
    }
    EXPECT_EQ(reader.state(), c.state) << (bytewise ? "bytewise" : "whole");
    // Byte by byte, only what came up to the first wrong one is known.
    const std::string quoted = QuotedText(reader.Instead(), 40);
    if (bytewise) {
      EXPECT_TRUE(c.instead.starts_with(quoted)) << quoted;
    } else {
      EXPECT_EQ(quoted, c.instead);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Start, ResponseStartTest,
    ::testing::Values(
        StartCase{"AMailServersBanner", "220 mail.example.test ESMTP ready\r\n", State::kNotHttp,
                  "220 mail.example.test ESMTP ready"},
        StartCase{"AResponse", kOk11 + "Content-Length: 0\r\n\r\n", State::kComplete, ""},
        StartCase{"ALineEndBeforeTheResponse", "\r\n" + kOk11 + "Content-Length: 0\r\n\r\n",
                  State::kComplete, ""},
        StartCase{"AlmostAStatusLine", "HTTX/1.1 200 OK\r\n\r\n", State::kNotHttp,
                  "HTTX/1.1 200 OK"},
        StartCase{"ATlsRecordQuotedByte", std::string("\x15\x03\x01\x00\x02\x02\x46", 7),
                  State::kNotHttp, "\\x15\\x03\\x01\\x00\\x02\\x02F"},
        StartCase{"ALongLineCut", std::string(50, 'x') + "\"\r\n", State::kNotHttp,
                  std::string(40, 'x') + "..."}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace brennick
