/*
 * Pins two allow lists, one of method and path pairs for intake calls and one of command names for
 * the submit sheet; both compare exactly and refuse whatever isn't listed.
 */
#include <gtest/gtest.h>

#include <string>

#include "phone_submit/pass_through.hpp"

namespace tamlix::phone_submit {
namespace {

TEST(PassThrough, OnlyTheListedIntakeCallsGoThrough) {
  struct Case {
    std::string method, path;
    bool allowed;
  };
  // Method and path count as a pair: "me/notify" passes with POST but not GET, and "me" the other
  // way round. Nothing is normalised first, so a lowercase method, an outer slash or a query
  // string is enough to be refused.
  for (const Case& c : std::vector<Case>{{"POST", "me/notify", true},
                                         {"POST", "sign-in", true},
                                         {"GET", "submissions", true},
                                         {"GET", "me", true},
                                         {"GET", "me/notify", false},
                                         {"POST", "me", false},
                                         {"post", "sign-in", false},
                                         {"POST", "me/notify/", false},
                                         {"POST", "/me/notify", false},
                                         {"GET", "submissions?x=1", false},
                                         {"DELETE", "me", false},
                                         {"GET", "", false},
                                         {"", "", false}})
    EXPECT_EQ(intake_call_allowed(c.method, c.path), c.allowed) << c.method << " " << c.path;
}

TEST(PassThrough, OnlyTheSheetsOwnCommandsRun) {
  for (const char* name : {"phone_preset", "submit_state", "submit_media", "submit_cancel", "submit_prepare",
                           "submit_agreement", "submit_media_file", "submit_content_questions"})
    EXPECT_TRUE(submit_sheet_command_allowed(name)) << name;
  // Commands close in name to the allowed ones are refused too, and a trailing space or newline is
  // not trimmed away.
  for (const char* name : {"submit_media_add", "submit_media_remove", "submit_media_move", "submit_set_standing", "",
                           "Submit_state", "submit_state ", "phone_apns_add", "submit_prepare\n"})
    EXPECT_FALSE(submit_sheet_command_allowed(name)) << name;
}

}  // namespace
}  // namespace tamlix::phone_submit
