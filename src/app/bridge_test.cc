/*
 * Exercises the bridge checks, the grant behind them and the Z85 encoding of the invoke key. Most
 * cases start from good_call, a request that passes, and change one thing, so the outcome can be
 * put down to that change. Refusals are compared by their exact text, which also pins which check
 * answered. The grant and Z85 tests at the end call those functions directly.
 */
#include "app/bridge.h"

#include <gtest/gtest.h>

#include <set>

#include "app/z85.h"

namespace zv {
namespace {

constexpr std::string_view kOrigin = "zornivel://localhost";
// Twenty characters, the length new_invoke_key gives, so a wrong key of equal length gets as far
// as the byte comparison.
constexpr std::string_view kKey = "0123456789abcdefghij";

// A request that passes every check as long as the name can be routed. The callback id 4000000000
// is above 2147483647, the largest signed 32-bit number, so reading ids as signed would break the
// tests; the two ids differ so that a swap would show.
BridgeRequest good_call(std::string name) {
  BridgeRequest r;
  r.name = std::move(name);
  r.origin = std::string(kOrigin);
  r.invoke_key = std::string(kKey);
  r.callback = "4000000000";
  r.error = "17";
  r.content_type = "application/json";
  r.body = R"({"a":1})";
  return r;
}

TEST(Bridge, RefusesCallsThatAreNotThePagesOwn) {
  struct Case {
    std::string what;
    // A plain function pointer is enough because the lambdas capture nothing; each gets its own
    // fresh request to change.
    void (*spoil)(BridgeRequest&);
    std::string error;
  };
  // The near misses matter most here. The longer origin begins with the right one, so a prefix
  // comparison would let it through. The other run's key differs in its last letter alone and
  // reaches the byte comparison, while "0123" is stopped by its size. 4294967296 is one more than
  // 32 bits can hold. With an empty content type the message has two blanks in a row, since the
  // value is put in as it came.
  const std::vector<Case> cases = {
      {"no origin", [](BridgeRequest& r) { r.origin.reset(); }, "call refused: not from the launcher's page"},
      {"remote origin", [](BridgeRequest& r) { r.origin = "https://example.com"; },
       "call refused: not from the launcher's page"},
      {"origin as prefix", [](BridgeRequest& r) { r.origin = "zornivel://localhost.example.com"; },
       "call refused: not from the launcher's page"},
      {"no key", [](BridgeRequest& r) { r.invoke_key.reset(); }, "call refused: missing or wrong invoke key"},
      {"another run's key", [](BridgeRequest& r) { r.invoke_key = "0123456789abcdefghiJ"; },
       "call refused: missing or wrong invoke key"},
      {"short key", [](BridgeRequest& r) { r.invoke_key = "0123"; }, "call refused: missing or wrong invoke key"},
      {"no callback", [](BridgeRequest& r) { r.callback.reset(); }, "call refused: missing callback id"},
      {"no error callback", [](BridgeRequest& r) { r.error.reset(); }, "call refused: missing callback id"},
      {"callback not a number", [](BridgeRequest& r) { r.callback = "12x"; }, "call refused: missing callback id"},
      {"callback beyond 32 bits", [](BridgeRequest& r) { r.callback = "4294967296"; },
       "call refused: missing callback id"},
      {"negative callback", [](BridgeRequest& r) { r.error = "-1"; }, "call refused: missing callback id"},
      {"plain text body", [](BridgeRequest& r) { r.content_type = "text/plain"; },
       "content type text/plain is not implemented"},
      {"no content type", [](BridgeRequest& r) { r.content_type = ""; }, "content type  is not implemented"},
  };
  for (const Case& c : cases) {
    BridgeRequest r = good_call("get_state");
    c.spoil(r);
    Result<CheckedCall> checked = check_call(r, kOrigin, kKey, page_grant());
    // ASSERT, not EXPECT, because the next line reads the error, which exists just for a refused
    // call.
    ASSERT_FALSE(checked) << c.what;
    EXPECT_EQ(checked.error(), c.error) << c.what;
  }
}

TEST(Bridge, RoutesCommandsAndGrantedShellOperations) {
  struct Case {
    std::string name;
    std::optional<CallRoute::Kind> kind;  // nothing: refused with `error`
    std::string error;
  };
  // The refusals come in two kinds. "fs" is not a module of the shell, so it is "not found"; the
  // others name a module the shell has but an operation outside the grant, or, for
  // "plugin:window", no operation at all. opener is such a module with nothing granted to the
  // page.
  const std::vector<Case> cases = {
      {"get_state", CallRoute::Kind::Command, ""},
      {"no_such_command", CallRoute::Kind::Command, ""},  // the dispatcher answers it
      {"plugin:window|minimize", CallRoute::Kind::Shell, ""},
      {"plugin:window|start_dragging", CallRoute::Kind::Shell, ""},
      {"plugin:event|listen", CallRoute::Kind::Shell, ""},
      {"plugin:dialog|open", CallRoute::Kind::Shell, ""},
      {"plugin:updater|download_and_install", CallRoute::Kind::Shell, ""},
      {"plugin:process|restart", CallRoute::Kind::Shell, ""},
      {"plugin:window|hide", std::nullopt, "Command plugin:window|hide not allowed by ACL"},
      {"plugin:window|set_title", std::nullopt, "Command plugin:window|set_title not allowed by ACL"},
      {"plugin:opener|open_url", std::nullopt, "Command plugin:opener|open_url not allowed by ACL"},
      {"plugin:process|exit", std::nullopt, "Command plugin:process|exit not allowed by ACL"},
      {"plugin:dialog|message", std::nullopt, "Command plugin:dialog|message not allowed by ACL"},
      {"plugin:window", std::nullopt, "Command plugin:window not allowed by ACL"},
      {"plugin:fs|read_file", std::nullopt, "plugin fs not found"},
  };
  for (const Case& c : cases) {
    Result<CheckedCall> checked = check_call(good_call(c.name), kOrigin, kKey, page_grant());
    if (!c.kind) {
      ASSERT_FALSE(checked) << c.name;
      EXPECT_EQ(checked.error(), c.error);
      continue;
    }
    ASSERT_TRUE(checked) << c.name << ": " << checked.error();
    EXPECT_EQ(checked->route.kind, *c.kind) << c.name;
    EXPECT_EQ(checked->callback, 4000000000u);
    EXPECT_EQ(checked->error, 17u);
    EXPECT_EQ(checked->args, R"({"a":1})");
  }
  // The loop above has already shown that this name is accepted, so the result is read directly.
  Result<CheckedCall> shell = check_call(good_call("plugin:window|minimize"), kOrigin, kKey, page_grant());
  EXPECT_EQ(shell->route.module, "window");
  EXPECT_EQ(shell->route.operation, "minimize");
}

TEST(Bridge, ArgumentsByContentType) {
  BridgeRequest json = good_call("get_state");
  json.content_type = "application/json; charset=utf-8";
  // An empty body must come out as the empty JSON object, so that whoever reads the arguments
  // still gets JSON text to parse.
  json.body = "";
  EXPECT_EQ(check_call(json, kOrigin, kKey, page_grant())->args, "{}");

  BridgeRequest raw = good_call("get_state");
  raw.content_type = "application/octet-stream";
  // The length is given because the first byte is zero; built from the pointer alone, the string
  // would be empty.
  raw.body = std::string("\0\1\2", 3);
  Result<CheckedCall> checked = check_call(raw, kOrigin, kKey, page_grant());
  EXPECT_FALSE(checked->args);
  EXPECT_EQ(checked->raw, raw.body);
}

TEST(Bridge, MediaTypesCompareWithoutCaseAndTakeParameters) {
  struct Case {
    std::string content_type;
    // True expects args to be set, false expects a raw call with args unset.
    std::optional<bool> json;  // nothing: refused
  };
  const std::vector<Case> cases = {
      {"Application/JSON", true},
      {"application/json;charset=utf-8", true},
      {"APPLICATION/JSON ; Charset=UTF-8", true},
      {"\tapplication/json\t", true},
      {"Application/Octet-Stream", false},
      {"application/octet-stream; x=1", false},
      {"application/jsonp", std::nullopt},
      {"application/ json", std::nullopt},
      {"text/json", std::nullopt},
  };
  for (const Case& c : cases) {
    BridgeRequest r = good_call("get_state");
    r.content_type = c.content_type;
    Result<CheckedCall> checked = check_call(r, kOrigin, kKey, page_grant());
    if (!c.json) {
      ASSERT_FALSE(checked) << c.content_type;
      // The message repeats the header value as it was sent, not the trimmed lower-case form that
      // was compared.
      EXPECT_EQ(checked.error(), "content type " + c.content_type + " is not implemented");
      continue;
    }
    ASSERT_TRUE(checked) << c.content_type << ": " << checked.error();
    EXPECT_EQ(checked->args.has_value(), *c.json) << c.content_type;
  }
}

TEST(Bridge, OperationNamesComeFromTheChannelPath) {
  EXPECT_EQ(operation_from_path("/get_state"), "get_state");
  EXPECT_EQ(operation_from_path("/plugin%3Aevent%7Clisten"), "plugin:event|listen");
}

TEST(Bridge, GrantHoldsEachPermittedOperationOnce) {
  const Grant& grant = page_grant();
  // A set drops repeats, so a name listed twice in the grant would bring the count below 101.
  std::set<std::string_view> distinct(grant.operations.begin(), grant.operations.end());
  EXPECT_EQ(distinct.size(), 101u);
  for (std::string_view op : grant.operations) {
    // Also catches a granted name whose module the shell does not have, since route_call looks up
    // the module before the grant.
    EXPECT_TRUE(route_call(grant, op)) << op;
  }
}

// Four bytes are read as one big-endian number and written as five base-85 digits. For 0xffffffff
// the digits are 82, 23, 54, 12 and 0, which the alphabet writes as %, n, S, c and 0. There is no
// padding, so three bytes give no result, while empty input gives an empty string.
TEST(Z85, EncodesTheReferenceVectorAndRefusesPartialGroups) {
  EXPECT_EQ(z85_encode(std::string("\x86\x4F\xD2\x6F\xB5\x59\xF7\x5B", 8)), "HelloWorld");
  EXPECT_EQ(z85_encode(""), "");
  EXPECT_EQ(z85_encode(std::string(4, '\0')), "00000");
  EXPECT_EQ(z85_encode(std::string(4, '\xff')), "%nSc0");
  EXPECT_FALSE(z85_encode("abc"));
}

TEST(Z85, InvokeKeysAreTwentyCharactersAndFreshEachTime) {
  // The 85 digits in order of value; a character outside them would mean the key was not plain
  // Z85.
  const std::string alphabet = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ.-:+=^!/*?&<>()[]{}@%$#";
  std::string a = new_invoke_key(), b = new_invoke_key();
  EXPECT_EQ(a.size(), 20u);
  EXPECT_EQ(a.find_first_not_of(alphabet), std::string::npos);
  EXPECT_NE(a, b);
}

}  // namespace
}  // namespace zv
