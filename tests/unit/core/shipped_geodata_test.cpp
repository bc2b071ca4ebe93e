// The geodata the build ships in <build>/resources reaches the core's home: the core-file step
// copies the country database and geosite.dat into the data directory, byte for byte, and leaves
// an up-to-date copy alone.
#include <gtest/gtest.h>

#include "core_test_support.h"
#include "unit/system/system_test_support.h"
#include "utils/resource.h"

namespace corvessa {
namespace {

#ifdef CORVESSA_SHIPPED_GEOIP
namespace fs = std::filesystem;
using core_test::CoreHomeTest;
using core_test::read_text;
using system_test::LogCapture;

class ShippedGeodata : public CoreHomeTest {
protected:
    void TearDown() override {
        utils::resource::set_resource_dir_for_testing(std::nullopt);
        CoreHomeTest::TearDown();
    }
};

TEST_F(ShippedGeodata, CoreFileStepCopiesTheBuiltDatabase) {
    const fs::path shipped = CORVESSA_SHIPPED_GEOIP;
    ASSERT_TRUE(fs::exists(shipped)) << shipped;
    ASSERT_TRUE(fs::exists(shipped.parent_path() / "geosite.dat"));
    utils::resource::set_resource_dir_for_testing(shipped.parent_path());

    {
        LogCapture logs;
        ASSERT_TRUE(utils::resource::ensure_geodata_for_core().ok());
        EXPECT_FALSE(logs.has("geoip.metadb not found in bundle"));
        EXPECT_FALSE(logs.has("geosite.dat not found in bundle"));
    }
    const std::string db = read_text(shipped);
    ASSERT_GT(db.size(), 1'000'000u);  // a real country database, not a placeholder
    EXPECT_TRUE(read_text(data_dir() / "geoip.metadb") == db);
    EXPECT_EQ(read_text(data_dir() / "geosite.dat"), read_text(shipped.parent_path() / "geosite.dat"));

    // The next connect finds the copy up to date.
    LogCapture logs;
    ASSERT_TRUE(utils::resource::ensure_geodata_for_core().ok());
    EXPECT_TRUE(logs.has("geoip.metadb is up to date"));
}
#endif

}  // namespace
}  // namespace corvessa
