// The test proxy's store of dedupe blocks: what it tells each asker, and its blocks kept on
// disk as they were given.
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "peers/PeerFiles.h"
#include "peers/SignatureStore.h"

namespace {

std::vector<ywpeer::StoredBlock> someBlocks()
{
    std::vector<ywpeer::StoredBlock> blocks(2);
    blocks[0].compressionType = 1;
    blocks[0].dataSize = 9000;
    blocks[0].carried.assign(300, 0x5A);
    blocks[1].compressionType = 7;
    blocks[1].dataSize = 5;
    blocks[1].carried = {1, 2, 3, 4, 5};
    return blocks;
}

// A second stream asking for a block the first has not sent yet must send it itself: its
// signature message could reach the proxy before the first stream's data.
TEST(SignatureStoreTest, OnlyTheFirstAskerIsToldKnownBeforeTheDataCame)
{
    ywpeer::SignatureStore store;
    const std::vector<ywpeer::StoredBlock> blocks = someBlocks();
    const ywpeer::PeerBytes signature = ywpeer::SignatureStore::digestOf(blocks);
    uint32_t first = 0, again = 0, other = 0, later = 0;
    EXPECT_FALSE(store.lookupOrReserve(signature.data(), first, 1));
    EXPECT_TRUE(store.lookupOrReserve(signature.data(), again, 1));
    EXPECT_EQ(first, again);
    EXPECT_FALSE(store.lookupOrReserve(signature.data(), other, 2));
    EXPECT_NE(first, other);
    // The second asker's data came first: from now on every asker knows the block by it.
    std::string why;
    ASSERT_TRUE(store.commit(other, blocks, why)) << why;
    EXPECT_TRUE(store.lookupOrReserve(signature.data(), later, 3));
    EXPECT_EQ(other, later);
    ASSERT_TRUE(store.commit(first, blocks, why)) << why;
    EXPECT_EQ(2u, store.committed());
}

TEST(SignatureStoreTest, BlocksKeptInAFolderComeBackAsTheyWere)
{
    char pattern[] = "/tmp/yw-store-test-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(pattern));
    const std::string folder = pattern;
    {
        ywpeer::SignatureStore store;
        store.setFolder(folder);
        const std::vector<ywpeer::StoredBlock> blocks = someBlocks();
        uint32_t reference = 0;
        EXPECT_FALSE(store.lookupOrReserve(ywpeer::SignatureStore::digestOf(blocks).data(), reference));
        std::string why;
        ASSERT_TRUE(store.commit(reference, blocks, why)) << why;
        const std::string file = folder + "/block-" + std::to_string(reference);
        ywpeer::PeerBytes bytes;
        ASSERT_TRUE(ywpeer::readWholeFile(file, bytes, why)) << why;
        EXPECT_EQ(12u * 2 + 300 + 5, bytes.size());

        std::vector<ywpeer::StoredBlock> back;
        ASSERT_TRUE(store.fetch(reference, back));
        ASSERT_EQ(blocks.size(), back.size());
        for (size_t i = 0; i < blocks.size(); ++i) {
            EXPECT_EQ(blocks[i].compressionType, back[i].compressionType);
            EXPECT_EQ(blocks[i].dataSize, back[i].dataSize);
            EXPECT_EQ(blocks[i].carried, back[i].carried);
        }
        // Blocks whose bytes do not hash to the queried signature are refused.
        uint32_t wrong = 0;
        ywpeer::PeerBytes otherSignature(64, 0x11);
        EXPECT_FALSE(store.lookupOrReserve(otherSignature.data(), wrong));
        EXPECT_FALSE(store.commit(wrong, blocks, why));
        // A cut file is not taken for the blocks.
        bytes.resize(bytes.size() - 1);
        ASSERT_TRUE(ywpeer::writeWholeFile(file, bytes, why)) << why;
        EXPECT_FALSE(store.fetch(reference, back));
        unlink(file.c_str());
    }
    EXPECT_EQ(0, rmdir(folder.c_str()));
}

} // namespace
