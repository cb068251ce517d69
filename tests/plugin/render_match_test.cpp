#include <gtest/gtest.h>

#include "plugin/lv2_host.h"

namespace lantern::test {
namespace {

TEST(Instrument, Instantiates) {
    PluginHost host;
    host.run(128);
    EXPECT_EQ(host.control("latency"), 128.0f);
}

}  // namespace
}  // namespace lantern::test
