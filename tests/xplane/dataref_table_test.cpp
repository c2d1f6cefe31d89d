/*
 * Pins the table that ties each subscribed dataref to its numeric id, its key and its path, along
 * with the rate and value class that go with it. One test walks the whole table for duplicates and
 * fixed positions, the other looks up samples from each range of ids.
 */
#include "xplane/dataref_table.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace panelora::xplane {
namespace {

TEST(DatarefTableTest, HoldsEveryRowOnceInSubscriptionOrder) {
    // Adding or removing a row means changing this number. The assertion also protects the
    // indexing below.
    ASSERT_EQ(DATAREF_MAPPING.size(), 108u);
    std::set<std::int32_t> ids;
    std::set<std::string_view> keys;
    for (const DatarefEntry& entry : DATAREF_MAPPING) {
        // Ids and keys must both be unique: either one repeated would make two rows
        // indistinguishable. Paths only have to be present.
        EXPECT_TRUE(ids.insert(entry.id).second) << entry.id;
        EXPECT_TRUE(keys.insert(entry.key).second) << entry.key;
        EXPECT_FALSE(entry.path.empty());
    }
    EXPECT_EQ(DATAREF_MAPPING.front().id, 1);
    EXPECT_EQ(DATAREF_MAPPING.front().key, "spd");
    // Position and id are unrelated: the third row has id 120, so the table cannot be searched as
    // if it were sorted by id.
    EXPECT_EQ(DATAREF_MAPPING[2].id, 120) << "radio altitude follows altitude";
    EXPECT_EQ(DATAREF_MAPPING.back().id, 818);
    EXPECT_EQ(DATAREF_MAPPING.back().path, "sim/cockpit2/switches/door_open_ratio");
}

TEST(DatarefTableTest, RatesAndClassesFollowTheFamilies) {
    // The rate does not follow from the id range alone: 207 is asked for 60 times a second and its
    // neighbour 208 only 30. Nor does it follow from the value class, as integers occur at both
    // rates.
    const struct {
        std::int32_t id;
        const char* key;
        std::int32_t rate;
        ValueClass value_class;
    } cases[] = {
        {1, "spd", 60, ValueClass::two_decimals},
        {2, "alt", 60, ValueClass::integer},
        {7, "lat", 60, ValueClass::raw},
        {120, "radio_alt", 30, ValueClass::two_decimals},
        {11, "warn", 30, ValueClass::boolean},
        {201, "xc_toc_idx", 60, ValueClass::integer},
        {207, "xc_tod_alert", 60, ValueClass::integer},
        {208, "xc_hdg_target", 30, ValueClass::raw},
        {213, "xc_alt_target", 30, ValueClass::raw},
        {301, "toliss_target_hdg", 60, ValueClass::raw},
        {405, "ph_hnav", 30, ValueClass::integer},
        {512, "zibo_vorloc", 60, ValueClass::integer},
        {601, "q4xp_ap_engaged", 60, ValueClass::boolean},
        {816, "xp_onground", 30, ValueClass::boolean},
    };
    for (const auto& c : cases) {
        const auto entry = find_dataref(c.id);
        // Asserted before the entry is dereferenced, because an unknown id gives an empty
        // optional.
        ASSERT_TRUE(entry) << c.id;
        EXPECT_EQ(entry->key, c.key);
        EXPECT_EQ(subscription_rate(c.id), c.rate) << c.id;
        EXPECT_EQ(entry->value_class, c.value_class) << c.id;
    }
    // The ids have gaps even inside a family: 301 exists and 302 does not.
    EXPECT_EQ(find_dataref(302), std::nullopt) << "the ToLiss family has no id 302";
    EXPECT_EQ(find_dataref(0), std::nullopt);
}

}  // namespace
}  // namespace panelora::xplane
