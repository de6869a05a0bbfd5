#include "context/small_routines.hpp"

#include <gtest/gtest.h>

using namespace tamlix::context;

TEST(SmallRoutines, OptionalAskIds) {
  auto none = valid_optional_id(std::nullopt);
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  auto id = valid_optional_id(" a-1 ");
  ASSERT_TRUE(id) << id.error();
  EXPECT_EQ(*id, "a-1");
  for (const std::string& bad : {std::string(""), std::string("a 1"), std::string(161, 'a'), std::string("a/../b")}) {
    auto r = valid_optional_id(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error(), "not an ask id: " + bad);
  }
  EXPECT_TRUE(valid_optional_id(std::string(160, 'a')));
}

TEST(SmallRoutines, StatusSubjectLabels) {
  EXPECT_EQ(status_subject_label(StatusTeam{"Growth"}), "team Growth");
  EXPECT_EQ(status_subject_label(StatusTopic::running), "running");
  EXPECT_EQ(status_subject_label(StatusTopic::queue), "queue");
  EXPECT_EQ(status_subject_label(StatusTopic::asks), "asks");
  EXPECT_EQ(status_subject_label(StatusTopic::todo), "todo");
  EXPECT_EQ(status_subject_label(StatusTopic::projects), "projects");
}
