// End-to-end round trips through YWOB_* against the backup proxy on loopback: backup, browse and
// restore, with every byte compared, for every pre-pipeline configuration.
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "RoundTrip.h"

namespace {

struct Configuration {
    const char* name;
    bool compress;
    bool dedupe;
};

const Configuration kConfigurations[] = {
    {"plain", false, false},
    {"compression", true, false},
    {"dedupe", false, true},
    {"compression and dedupe", true, true},
};

std::string problemsOf(const roundtrip::Report& report)
{
    std::string text;
    for (const std::string& p : report.problems)
        text += p + "\n";
    return text;
}

// One test per configuration, so that they run side by side.
class RoundTripConfigurationTest : public ::testing::TestWithParam<Configuration> {};

TEST_P(RoundTripConfigurationTest, Files)
{
    const Configuration& c = GetParam();
    roundtrip::Options options;
    options.generateBytes = 4u << 20;
    options.seed = 7;
    options.compress = c.compress;
    options.dedupe = c.dedupe;
    options.sendChunk = 100000; // not a multiple of the piece size
    roundtrip::Report report;
    EXPECT_TRUE(roundtrip::Run(options, report)) << problemsOf(report);
    EXPECT_GT(report.files, 10u);
    EXPECT_EQ(2u, report.folders);
    EXPECT_EQ(report.files + report.folders, report.compared);
    EXPECT_EQ(c.compress || c.dedupe, report.pipelineUsed);
    if (c.dedupe) {
        EXPECT_GT(report.dedupedBytes, 0u);
    }
    if (c.compress) {
        EXPECT_LT(report.carriedBytes, report.bytes);
    }
}

std::string configurationName(const ::testing::TestParamInfo<Configuration>& info)
{
    static const char* const kNames[] = {"Plain", "Compression", "Dedupe", "CompressionAndDedupe"};
    return kNames[info.index];
}

INSTANTIATE_TEST_SUITE_P(EveryPrePipelineConfiguration, RoundTripConfigurationTest,
                         ::testing::ValuesIn(kConfigurations), configurationName);

// One long stream of mixed data: 16 MiB is over a hundred dedupe blocks and several query
// batches, which is what the length proves; make check keeps it at that under the sanitizers.
// YW_ROUNDTRIP_BYTES asks for another (1G is the full run).
TEST(RoundTripTest, LongMixedStream)
{
    uint64_t bytes = 16ull << 20;
    if (const char* asked = getenv("YW_ROUNDTRIP_BYTES")) {
        char* end = nullptr;
        bytes = strtoull(asked, &end, 10);
        if (end != nullptr && (*end == 'G' || *end == 'g'))
            bytes <<= 30;
        else if (end != nullptr && (*end == 'M' || *end == 'm'))
            bytes <<= 20;
    }
    roundtrip::Options options;
    options.streamBytes = bytes;
    options.seed = 11;
    roundtrip::Report report;
    EXPECT_TRUE(roundtrip::Run(options, report)) << problemsOf(report);
    EXPECT_EQ(bytes, report.bytes);
    EXPECT_EQ(1u, report.compared);
    EXPECT_TRUE(report.pipelineUsed);
    EXPECT_GT(report.dedupedBytes, 0u);
}

} // namespace
