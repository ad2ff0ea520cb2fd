/*
 * Tests the HTTP response helpers and the fake transport. reason_phrase maps status codes to their
 * classic phrases. Response::text decodes the body by the charset in its content-type header.
 * FakeTransport hands a Client its queued responses and errors in push order, records every
 * request, and returns an error naming the URL once the queue is empty.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/http/client.h"

namespace tessaly::http {
namespace {

// Codes without a registered phrase, such as 299 and 0, get the unknown-status text. status_text
// joins the number and the phrase with one space, as the 599 case shows.
TEST(ReasonPhrase, ClassicPhrasesOfRegisteredCodes) {
  const std::vector<std::pair<long, std::string>> cases = {
      {200, "OK"},
      {203, "Non-Authoritative Information"},
      {404, "Not Found"},
      {413, "Payload Too Large"},
      {418, "I'm a teapot"},
      {422, "Unprocessable Entity"},
      {429, "Too Many Requests"},
      {500, "Internal Server Error"},
      {299, "<unknown status code>"},
      {0, "<unknown status code>"},
  };
  for (const auto& [status, phrase] : cases) {
    EXPECT_EQ(reason_phrase(status), phrase) << status;
  }
  EXPECT_EQ(Response{.status = 599}.status_text(), "599 <unknown status code>");
}

TEST(ResponseText, DecodesTheBodyByTheCharsetOfItsContentType) {
  struct Case {
    const char* content_type;  // none when empty
    std::string body;
    std::string text;
  };
  // Without a content-type header the body is read as UTF-8, and each invalid byte becomes one
  // U+FFFD. Charset names match case-insensitively, may be quoted, and may be followed by other
  // parameters. An unknown charset gives the same result as UTF-8 would here, so the lone 0xE9
  // byte becomes a replacement character.
  const Case cases[] = {
      {"", "caf\xc3\xa9", "caf\xc3\xa9"},
      {"", "bad \xff byte", "bad \xef\xbf\xbd byte"},
      {"text/plain; charset=ISO-8859-1", "caf\xe9", "caf\xc3\xa9"},
      {"text/plain;charset=\"latin1\" ; x=y", "\xe9", "\xc3\xa9"},
      {"text/html; CHARSET=utf-16le", std::string("h\0i\0", 4), "hi"},
      // A cut UTF-16 unit at the end becomes one replacement character.
      {"text/plain; charset=utf-16le", std::string("h\0i", 3), "h\xef\xbf\xbd"},
      {"text/plain; charset=no-such-charset", "caf\xe9", "caf\xef\xbf\xbd"},
      {"text/plain; charset=utf-8", "ok\xff", "ok\xef\xbf\xbd"},
      {"text/plain; format=flowed", "plain", "plain"},
  };
  for (const Case& c : cases) {
    Response response{.status = 200, .body = c.body};
    // An empty content_type adds no header at all, so this checks the default decoding rather than
    // an empty header value.
    if (*c.content_type != '\0') response.headers.push_back({"content-type", c.content_type});
    EXPECT_EQ(response.text(), c.text) << c.content_type;
  }
}

// Four calls use up the three queued entries in order. The two downloads get the 200 and 404
// responses, post_json gets the transport error, and get finds the queue empty. Each call is still
// recorded, so requests() holds four entries.
TEST(FakeTransport, ServesCannedResponsesThroughTheClient) {
  FakeTransport transport;
  transport.push(Response{.status = 200, .body = "binary"});
  transport.push(Response{.status = 404, .body = "not here"});
  transport.push(Error("connection refused"));
  const Client client(Options{}, transport);

  std::string received;
  const auto first = client.download("https://example.test/a", [&](std::string_view chunk) {
    received += chunk;
    return ok();
  });
  const auto second = client.download("https://example.test/b", [&](std::string_view chunk) {
    received += chunk;
    return ok();
  });
  const auto third = client.post_json("https://example.test/c", {{"k", 1}});
  const auto fourth = client.get("https://example.test/d");

  ASSERT_TRUE(first.has_value() && second.has_value());
  // Only the 200 body reaches the chunk callback. The 404 download still returns a value carrying
  // its status.
  EXPECT_EQ(received, "binary");
  EXPECT_EQ(second->status, 404);
  EXPECT_EQ(third.error().chain(), "connection refused");
  EXPECT_EQ(fourth.error().chain(),
            "FakeTransport has no response left for 'https://example.test/d'");
  const auto requests = transport.requests();
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(requests[2].method, Method::Post);
  // post_json writes the object compactly and sets the JSON content type as its only header.
  EXPECT_EQ(requests[2].body, R"({"k":1})");
  EXPECT_EQ(requests[2].headers, (std::vector<Header>{{"Content-Type", "application/json"}}));
}

}  // namespace
}  // namespace tessaly::http
