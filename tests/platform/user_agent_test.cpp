#include "platform/user_agent.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/utsname.h>
#endif

namespace kelto::platform {
namespace {

// The User-Agent names the system the program runs on, in a browser's form.
TEST(UserAgentTest, NamesTheSystemItRunsOn) {
#ifdef _WIN32
  EXPECT_EQ(UserAgent(), "Mozilla/5.0 (Windows NT 10.0; Win64; x64) KeltoDownloader/1.0");
#else
  utsname name{};
  ASSERT_EQ(uname(&name), 0);
  EXPECT_EQ(UserAgent(), std::string("Mozilla/5.0 (X11; Linux ") + name.machine + ") KeltoDownloader/1.0");
#endif
}

}  // namespace
}  // namespace kelto::platform
