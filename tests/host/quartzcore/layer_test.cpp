// Core Animation's layer on its own, without UIKit: found by name, and made as
// the platform makes one (zero frame, shown).
#include "host/quartzcore/layer.h"

#include <gtest/gtest.h>

namespace {

TEST(CALayer, QuartzCoreAloneRegistersItByName) {
  host::Class* cls = host::lookUpClass("CALayer");
  ASSERT_NE(cls, nullptr);
  EXPECT_EQ(cls->superclass(), host::lookUpClass("NSObject"));
  auto layer = std::dynamic_pointer_cast<host::CALayer>(host::newObject(cls));
  ASSERT_NE(layer, nullptr);
  EXPECT_EQ(layer->isa(), cls);
  EXPECT_EQ(layer->frame(), host::CGRectZero);
  EXPECT_FALSE(layer->hidden());
}

}  // namespace
