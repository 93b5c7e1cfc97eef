// The page files compiled into the program.
#include "bridge/page.hpp"

#include <gtest/gtest.h>

namespace {

// Requests go straight to the page handler, with no socket or server between, and each reply is
// checked in memory. Known paths must give 200 with the right content type and opening bytes;
// other paths must give the plain-text 404.
bridge::Reply get(const std::string& path) {
  bridge::Request request("GET", path, {}, {}, nullptr);
  return bridge::PageFile(request);
}

TEST(PageFiles, ThePageAndItsPicturesTypedByExtension) {
  struct Case {
    const char* path;
    const char* type;
    const char* begins;
  };
  const Case cases[] = {
      {"/", "text/html; charset=utf-8", "<!doctype html>"},
      {"/icon.svg", "image/svg+xml", "<svg"},
      {"/lockup.svg", "image/svg+xml", "<svg"},
      {"/apple-touch-icon.png", "image/png", "\x89PNG\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const auto reply = get(c.path);
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.contentType, c.type);
    EXPECT_TRUE(reply.body.starts_with(c.begins));
  }
  EXPECT_NE(get("/").body.find("<title>Morv Bridge</title>"), std::string::npos);
}

TEST(PageFiles, OtherPathsAreThePlain404) {
  // Near misses show that paths match exactly: a trailing slash or a folder in front of /icon.svg
  // must not find the picture.
  for (const char* path : {"/index.html", "/icon.svg/", "/web/icon.svg", "/api/nothing", "/favicon.ico"}) {
    SCOPED_TRACE(path);
    const auto reply = get(path);
    EXPECT_EQ(reply.status, 404);
    EXPECT_EQ(reply.body, "404 page not found\n");
  }
}

}  // namespace
