#include "platform/hvu/Http.h"

#include <gtest/gtest.h>

#include "platform/hvu/Url.h"
#include "platform/hvu/cf.h"
#include "platform/sim/Sim.h"
#include "platform/sim/SimHttp.h"

namespace {

using namespace hvu::Http;

TEST(HttpTexts, NameErrorsAndStatusCodes) {
    EXPECT_EQ(static_cast<int>(ErrorType::kNone), 1);
    EXPECT_STREQ(asString(ErrorType::kNone), "no error");
    EXPECT_STREQ(asString(ErrorType::kCellularForbidden), "cellular network forbidden");
    EXPECT_STREQ(asString(static_cast<ErrorType>(77)), "unknown error");
    EXPECT_STREQ(asString(200), "OK");
    EXPECT_STREQ(asString(304), "not modified");
    EXPECT_STREQ(asString(404), "not found");
    EXPECT_STREQ(asString(0), "no status");
    EXPECT_STREQ(asString(-1), "unknown");
}

TEST(HttpTexts, OfErrorsAreAllDifferent) {
    std::map<std::string, int> texts;
    for (int error = 0; error <= static_cast<int>(ErrorType::kBadUrl); ++error) {
        ++texts[asString(static_cast<ErrorType>(error))];
    }
    EXPECT_EQ(texts.size(), static_cast<std::size_t>(ErrorType::kBadUrl) + 1);
}

TEST(HeaderMap, FindsNamesInAnySpelling) {
    const HeaderMap headers{{"Content-Type", "first"}, {"content-type", "second"}, {"A", "b"}};
    EXPECT_EQ(headers.size(), 2U);
    EXPECT_EQ(headers.find("CONTENT-TYPE")->second, "first");
    EXPECT_EQ(headers.find("Content-Typ"), headers.end());
    EXPECT_EQ(headers.find("Content-Type2"), headers.end());
}

TEST(HeaderMap, IsOrderedAsByStrcasecmp) {
    const case_insensitive_key_comparer before;
    EXPECT_TRUE(before("a", "B"));
    EXPECT_TRUE(before("A", "b"));
    EXPECT_FALSE(before("b", "A"));
    EXPECT_TRUE(before("Z", "z_"));
    EXPECT_TRUE(before("z", "\xc3\xa4")) << "bytes are unsigned";
    EXPECT_FALSE(before("a", "A"));
}

TEST(HttpUrl, IsUsableWithSchemeAndHost) {
    for (const char* url : {"http://a",
                            "https://configuration.vendra.example/1/v3/lasd.plist",
                            "HTTPS://Host:8443/a%20b?c=d&e#f",
                            "http://192.0.2.1:80/",
                            "http://[2001:db8::1]:8080/x",
                            "http://[fe80::1%25wlan0]/",
                            "http://user:word@host/",
                            "http://host:",
                            "http://host?query"}) {
        EXPECT_TRUE(IsUsableUrl(url)) << url;
    }
}

TEST(HttpUrl, IsNotUsableOtherwise) {
    for (const std::string url : {"",
                                  "http",
                                  "http:",
                                  "http://",
                                  "https:///path",
                                  "//host/path",
                                  "host/path",
                                  "file:///etc/passwd",
                                  "ftp://host/",
                                  "http:/host/",
                                  " http://host/",
                                  "http://host/a b",
                                  "http://host/\n",
                                  "http://ho\xc3\xa4st/",
                                  "http://:80/",
                                  "http://user@/",
                                  "http://host:0/",
                                  "http://host:65536/",
                                  "http://host:80x/",
                                  "http://host:-1/",
                                  "http://[]/",
                                  "http://[::1/",
                                  "http://[::1]80/",
                                  "http://h<o>st/"}) {
        EXPECT_FALSE(IsUsableUrl(url)) << url;
    }
    EXPECT_FALSE(IsUsableUrl(std::string_view("http://host/\0x", 14)));
    EXPECT_TRUE(IsUsableUrl("http://host/" + std::string(8180, 'x')));
    EXPECT_FALSE(IsUsableUrl("http://host/" + std::string(8181, 'x')));
}

TEST(CfAssign, TakesStringsAlone) {
    std::string text = "before";
    const platform::PropertyList number(std::int64_t{1});
    EXPECT_FALSE(hvu::cf::assign(text, nullptr));
    EXPECT_FALSE(hvu::cf::assign(text, &number));
    EXPECT_EQ(text, "before");
    const platform::PropertyList string("after");
    EXPECT_TRUE(hvu::cf::assign(text, &string));
    EXPECT_EQ(text, "after");
}

TEST(SimulatedHttp, AnswersInTimeOnTheQueueOfTheRequest) {
    sim::Reset();
    sim::ServeUrl("http://a/",
                  {.status = 404, .headers = {{"X", "y"}}, .body = "page", .delay = 7});
    const auto request =
        HttpRequest::create(RequestType::kGet, "http://a/", {}, HttpSession::create());
    const platform::SerialQueue queue("completions");
    double answeredAt = 0;
    request->setCompletionQueue(queue);
    request->setCompletionHandler([&](const std::shared_ptr<HttpResponse>& response) {
        answeredAt = queue.isCurrent() ? sim::Now() : -1;
        EXPECT_EQ(response->statusCode(), 404);
        EXPECT_EQ(response->takeBody().size(), 4U);
        EXPECT_TRUE(response->body().empty());
    });
    request->start({});
    sim::RunFor(10);
    EXPECT_EQ(answeredAt, 7);
}

TEST(SimulatedHttp, RefusesARequestThatBreaksTheContract) {
    sim::Reset();
    const auto request =
        HttpRequest::create(RequestType::kGet, "http://a/", {}, HttpSession::create());
    EXPECT_THROW(request->start({}), sim::ContractBroken);
}

TEST(SimulatedHttp, FailsAsTheNetworkDoes) {
    sim::Reset();
    std::vector<ErrorType> errors;
    const auto ask = [&] {
        const auto request =
            HttpRequest::create(RequestType::kGet, "http://a/", {}, HttpSession::create());
        request->setCompletionQueue(platform::SerialQueue("completions"));
        request->setCompletionHandler(
            [&](const auto& response) { errors.push_back(response->errorType()); });
        request->start({});
        sim::Settle();
    };
    ask();
    sim::ServeUrl("http://a/", {.body = "x"});
    ask();
    sim::AttachToNetwork(sim::Network::kNone);
    ask();
    const std::vector expected{
        ErrorType::kCannotConnect, ErrorType::kNone, ErrorType::kCannotConnect};
    EXPECT_EQ(errors, expected);
}

}  // namespace
