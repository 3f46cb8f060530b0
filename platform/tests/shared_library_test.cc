/*
 * Loads the C library and an absent one through SharedLibrary, checking that bound functions can
 * be called and that failures come back as NotFound errors.
 */
#include "platform/shared_library.h"

#include <gtest/gtest.h>

#include <cstring>

namespace keldorn::platform {
namespace {

// The C library is loaded in every process, so opening it again reads nothing new.
TEST(SharedLibrary, BindsTheFunctionsOfAnOpenedLibrary) {
  auto c = SharedLibrary::open("libc.so.6");
  ASSERT_TRUE(c) << c.error().message();
  EXPECT_EQ(c->name(), "libc.so.6");
  // The typed pointer lets the bound function be called without a cast at the call site.
  decltype(&std::strlen) length = nullptr;
  ASSERT_TRUE(c->bind("strlen", length));
  EXPECT_EQ(length("four"), 4u);
  // The loader keeps one copy of a library per process, so a second handle must yield the same
  // address.
  auto again = SharedLibrary::open("libc.so.6");
  ASSERT_TRUE(again);
  EXPECT_EQ(again->symbol("strlen").value(), reinterpret_cast<void*>(length));
}

TEST(SharedLibrary, NamesWhatIsMissing) {
  auto absent = SharedLibrary::open("libkeldorn-absent.so.9");
  ASSERT_FALSE(absent);
  EXPECT_EQ(absent.error().kind(), OsErrorKind::NotFound);
  // Only the prefix is compared; the text after the colon is left open.
  EXPECT_NE(absent.error().message().find("cannot load libkeldorn-absent.so.9: "),
            std::string::npos)
      << absent.error().message();

  auto c = SharedLibrary::open("libc.so.6");
  ASSERT_TRUE(c);
  void (*none)() = nullptr;
  auto missing = c->bind("keldorn_no_such_function", none);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), OsErrorKind::NotFound);
  EXPECT_NE(missing.error().message().find("libc.so.6 has no symbol keldorn_no_such_function"),
            std::string::npos)
      << missing.error().message();
  EXPECT_EQ(none, nullptr);
}

}  // namespace
}  // namespace keldorn::platform
