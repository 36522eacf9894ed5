#include <gtest/gtest.h>

#include "reader/limits.h"

TEST(Limits, ChunkGeometry) { EXPECT_EQ(quillmoor::kChunkSize, 65536u); }
