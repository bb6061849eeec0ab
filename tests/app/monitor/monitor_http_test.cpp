// The monitor's request head reader and answer writer, from bytes.
#include "app/monitor/monitor_http.h"

#include <gtest/gtest.h>

namespace pagora {
namespace {

TEST(MonitorHttpHeadTest, RequestHeads) {
  struct Case {
    const char* what;
    std::string bytes;
    HeadStatus status;
    std::string method, path;
    std::vector<std::pair<std::string, std::string>> query;
  };
  const Case cases[] = {
      {"a plain GET", "GET / HTTP/1.1\r\nHost: x\r\n\r\n", HeadStatus::kComplete, "GET", "/", {}},
      {"line feeds alone",
       "GET /metrics HTTP/1.0\n\n",
       HeadStatus::kComplete,
       "GET",
       "/metrics",
       {}},
      {"a query, decoded",
       "GET /page.png?page=1A0&flash=0&x=a%20b+c&&t HTTP/1.1\r\n\r\n",
       HeadStatus::kComplete,
       "GET",
       "/page.png",
       {{"page", "1A0"}, {"flash", "0"}, {"x", "a b c"}, {"t", ""}}},
      {"an encoded path",
       "HEAD /api%2Fstatus HTTP/1.1\r\n\r\n",
       HeadStatus::kComplete,
       "HEAD",
       "/api/status",
       {}},
      {"headers not ended yet",
       "GET / HTTP/1.1\r\nHost: x\r\n",
       HeadStatus::kIncomplete,
       "",
       "",
       {}},
      {"nothing yet", "", HeadStatus::kIncomplete, "", "", {}},
      {"no version", "GET /\r\n\r\n", HeadStatus::kMalformed, "", "", {}},
      {"not HTTP/1", "GET / HTTP/2.0\r\n\r\n", HeadStatus::kMalformed, "", "", {}},
      {"a target that is no path", "GET x HTTP/1.1\r\n\r\n", HeadStatus::kMalformed, "", "", {}},
      {"a broken escape", "GET /a%4 HTTP/1.1\r\n\r\n", HeadStatus::kMalformed, "", "", {}},
      {"a broken escape in the query",
       "GET /a?b=%zz HTTP/1.1\r\n\r\n",
       HeadStatus::kMalformed,
       "",
       "",
       {}},
      {"a method in small letters", "get / HTTP/1.1\r\n\r\n", HeadStatus::kMalformed, "", "", {}},
      {"blanks too many", "GET / x HTTP/1.1\r\n\r\n", HeadStatus::kMalformed, "", "", {}},
      {"header lines without end reach the limit",
       "GET / HTTP/1.1\r\n" + std::string(200, 'h') + "\r\n" + std::string(100, 'h'),
       HeadStatus::kTooLarge,
       "",
       "",
       {}},
      {"an end beyond the limit",
       "GET / HTTP/1.1\r\n" + std::string(290, 'h') + "\r\n\r\n",
       HeadStatus::kTooLarge,
       "",
       "",
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HttpRequest request;
    ASSERT_EQ(ParseRequestHead(c.bytes, 300, request), c.status);
    if (c.status != HeadStatus::kComplete) continue;
    EXPECT_EQ(request.method, c.method);
    EXPECT_EQ(request.path, c.path);
    EXPECT_EQ(request.query, c.query);
  }
}

TEST(MonitorHttpHeadTest, ManyShortHeaderLinesCountTogether) {
  // Each line is short; their sum is what is bounded.
  std::string head = "GET / HTTP/1.1\r\n";
  HttpRequest request;
  while (head.size() < 1000) {
    ASSERT_EQ(ParseRequestHead(head, 1000, request), HeadStatus::kIncomplete);
    head += "X: y\r\n";
  }
  EXPECT_EQ(ParseRequestHead(head, 1000, request), HeadStatus::kTooLarge);
}

TEST(MonitorHttpHeadTest, AnswerBytes) {
  const HttpAnswer answer{405, "text/plain", "no\n"};
  EXPECT_EQ(HttpAnswerBytes(answer, false),
            "HTTP/1.1 405 Method Not Allowed\r\nContent-Type: text/plain\r\n"
            "Content-Length: 3\r\nCache-Control: no-store\r\nConnection: close\r\n"
            "Allow: GET, HEAD\r\n\r\nno\n");
  const std::string head = HttpAnswerBytes(HttpAnswer{200, "image/png", "12345"}, true);
  EXPECT_NE(head.find("Content-Length: 5\r\n"), std::string::npos);
  EXPECT_EQ(head.substr(head.size() - 4), "\r\n\r\n");
}

}  // namespace
}  // namespace pagora
