/*
 * Checks the encoder on inputs of zero to six bytes, covering each padding length.
 */
#include "util/base64.h"

#include <gtest/gtest.h>

namespace tarvo {
namespace {

TEST(Base64, EncodesEveryRemainderWithItsPadding) {
  struct Case {
    std::string in, out;
  };
  // The last input states its length to keep the NUL; 00 FF FE yields both "/" and "+".
  const Case cases[] = {{"", ""},
                        {"f", "Zg=="},
                        {"fo", "Zm8="},
                        {"foo", "Zm9v"},
                        {"foob", "Zm9vYg=="},
                        {"fooba", "Zm9vYmE="},
                        {"foobar", "Zm9vYmFy"},
                        {std::string("\0\xff\xfe", 3), "AP/+"}};
  for (const Case& c : cases) EXPECT_EQ(base64(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace tarvo
