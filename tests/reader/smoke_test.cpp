/*
 * Checks that the chunk size constant stays at 65,536 bytes.
 */
#include <gtest/gtest.h>

#include "reader/limits.h"

using namespace quillmoor::internal;

TEST(Limits, ChunkGeometry) { EXPECT_EQ(quillmoor::kChunkSize, 65536u); }
