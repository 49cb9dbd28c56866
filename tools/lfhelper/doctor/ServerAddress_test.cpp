#include "tools/lfhelper/doctor/ServerAddress.h"

#include <gtest/gtest.h>

#include "tools/lfhelper/doctor/EchoGroups.h"

namespace {

using lfhelper::doctor::IsHostAndPort;
using lfhelper::doctor::IsHttpUrl;
using lfhelper::doctor::ParseEchoGroups;

TEST(ServerAddress, IsAHostAndPerhapsAPort) {
    for (const char* text : {"stun.vendra.example",
                             "stun.vendra.example:3478",
                             "192.0.2.1:1",
                             "a:65535",
                             "[2001:db8::1]",
                             "[::1]:3478"}) {
        EXPECT_TRUE(IsHostAndPort(text)) << text;
    }
}

TEST(ServerAddress, IsNothingElse) {
    for (const char* text :
         {"",        ":3478", "host:",     "host:0", "host:65536", "host:-1", "a b",
          "a/b",     "a:1:2", "::1",       "[::1",   "[::1]3478",  "[]",      "[x]",
          "host:1 ", "a\n",   "stun:host", "[::1]:", "h\xC3",      "a@b",     "]:1"}) {
        EXPECT_FALSE(IsHostAndPort(text)) << text;
    }
}

TEST(ServerAddress, MayBeAUrl) {
    for (const char* text : {"http://a",
                             "https://geo.vendra.example/reverse?format=jsonv2",
                             "https://user:word@host:8443/path",
                             "http://[2001:db8::1]:80#x"}) {
        EXPECT_TRUE(IsHttpUrl(text)) << text;
    }
}

TEST(ServerAddress, IsNoUrlOfAnotherKind) {
    for (const char* text : {"",
                             "http://",
                             "https:///path",
                             "ftp://host",
                             "HTTP://host",
                             "host/path",
                             "http:host",
                             "http://host:99999/",
                             "http://ho st/",
                             "http://host/a b",
                             "http://host/\n",
                             "http://user@/"}) {
        EXPECT_FALSE(IsHttpUrl(text)) << text;
    }
}

TEST(EchoGroups, AreARangeThatMayBeEmpty) {
    EXPECT_TRUE(ParseEchoGroups("0\t2147483647")->contain(0));
    EXPECT_TRUE(ParseEchoGroups("0 0")->contain(0));
    EXPECT_FALSE(ParseEchoGroups("1\t0")->contain(0));
    EXPECT_FALSE(ParseEchoGroups("1 5")->contain(0));
    EXPECT_TRUE(ParseEchoGroups("1 5")->contain(5));
    for (const char* text : {"", "0", "x 1", "0 x", "-1 5", "01"}) {
        EXPECT_FALSE(ParseEchoGroups(text).has_value()) << text;
    }
}

}  // namespace
