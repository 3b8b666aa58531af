// The images the program hands back, as the call boundary keeps them, and
// the one hash both sides of the content check use.
#include <checks/handed_back.h>
#include <checks/image_hash.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

namespace {

using checks::image_hash;
using checks::image_hash_portable;
using namespace checks::overlay;

constexpr size_t kImageBytes = size_t(kSourceRows) * kSourceRowBytes;

// Grey noise as the program writes it: random luma, chroma at 128.
std::vector<uint8_t> noise(uint32_t seed, size_t pitch = kSourceRowBytes) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> img(pitch * kSourceRows, 128);
    for (int32_t r = 0; r < kSourceRows; ++r)
        for (int32_t i = 0; i < kSourceRowBytes; i += 2)
            img[size_t(r) * pitch + size_t(i)] = uint8_t(rng());
    return img;
}

uint64_t hash_of(const std::vector<uint8_t>& img) {
    return image_hash(img.data(), kSourceRows, kSourceRowBytes, kSourceRowBytes);
}

void hand_back(const std::vector<uint8_t>& img, uint32_t bytes_per_line = kSourceRowBytes) {
    buffer_handed_out(img.data(), bytes_per_line);
    buffer_handed_back();
}

TEST(ImageHash, TheInstructionAndThePortableFormAgree) {
    struct Case {
        int32_t rows, row_bytes;
        size_t pitch;
    };
    // Whole groups of three rows, a remainder of one and of two, a tail of
    // bytes shorter than a word, lines with gaps between them.
    for (const Case c : {Case{480, 1280, 1280}, Case{7, 1280, 1280}, Case{8, 13, 13}, Case{1, 5, 5},
                         Case{0, 1280, 1280}, Case{480, 1280, 2048}}) {
        std::mt19937 rng(c.rows * 31 + c.row_bytes);
        std::vector<uint8_t> img(c.pitch * size_t(c.rows) + 1);
        for (uint8_t& b : img)
            b = uint8_t(rng());
        EXPECT_EQ(image_hash(img.data(), c.rows, c.row_bytes, c.pitch),
                  image_hash_portable(img.data(), c.rows, c.row_bytes, c.pitch))
            << c.rows << " rows of " << c.row_bytes;
    }
}

TEST(ImageHash, AnyChangedByteOrSwappedLinesChangeIt) {
    const std::vector<uint8_t> orig = noise(1);
    std::vector<uint8_t> img = orig;
    const uint64_t h = hash_of(img);
    std::mt19937 rng(2);
    for (int i = 0; i < 2000; ++i) {
        const size_t at = rng() % kImageBytes;
        img[at] ^= uint8_t(1 + rng() % 255);
        EXPECT_NE(hash_of(img), h) << "byte " << at;
        img[at] = orig[at];
    }
    ASSERT_EQ(hash_of(img), h);
    // Two lines that trade places (a sum of lanes would not see it).
    std::swap_ranges(img.begin(), img.begin() + kSourceRowBytes, img.begin() + 3 * kSourceRowBytes);
    EXPECT_NE(hash_of(img), h);
}

TEST(HandedBack, AnImageIsFoundAsItWasWhenHandedBack) {
    std::vector<uint8_t> img = noise(10);
    const uint64_t before = handed_back_count();
    hand_back(img);
    EXPECT_EQ(handed_back_count(), before + 1);
    const auto found = find_handed_back(hash_of(img));
    ASSERT_TRUE(found);
    EXPECT_EQ(found->number, before + 1);
    EXPECT_EQ(found->bytes_per_line, uint32_t(kSourceRowBytes));

    std::vector<uint8_t> copy;
    const auto last = last_handed_back(&copy);
    ASSERT_TRUE(last);
    EXPECT_EQ(last->number, before + 1);
    EXPECT_EQ(copy, img);

    // Written after it went back: the new content was never handed back.
    img[kImageBytes / 2] ^= 0xFF;
    EXPECT_FALSE(find_handed_back(hash_of(img)));
}

TEST(HandedBack, ADisplayWithoutABufferOutHandsNothingBack) {
    const std::vector<uint8_t> img = noise(20);
    hand_back(img);
    const uint64_t count = handed_back_count();
    buffer_handed_back(); // the same buffer again, without a start
    buffer_handed_out(nullptr, 0);
    buffer_handed_back(); // a start that gave no buffer
    EXPECT_EQ(handed_back_count(), count);
}

TEST(HandedBack, LinesAreReadAtTheBytesPerLineTheLibraryReported) {
    // The same picture at 2048 bytes a line, the gaps full of something else.
    constexpr uint32_t kWide = 2048;
    const std::vector<uint8_t> packed = noise(30);
    std::vector<uint8_t> wide(size_t(kWide) * kSourceRows, 0xEE);
    for (int32_t r = 0; r < kSourceRows; ++r)
        std::copy_n(packed.begin() + r * kSourceRowBytes, kSourceRowBytes,
                    wide.begin() + size_t(r) * kWide);
    hand_back(wide, kWide);
    const auto found = find_handed_back(hash_of(packed));
    ASSERT_TRUE(found);
    EXPECT_EQ(found->bytes_per_line, kWide);
    std::vector<uint8_t> copy;
    ASSERT_TRUE(last_handed_back(&copy));
    EXPECT_EQ(copy, packed);

    // A line shorter than the image's cannot be: the lines are read packed.
    const std::vector<uint8_t> other = noise(31);
    hand_back(other, 0);
    EXPECT_TRUE(find_handed_back(hash_of(other)));
}

TEST(HandedBack, TheNearestKeptCopyIsTheOneMostLikeTheImageShown) {
    // A library that changes one line of an image after it was handed back
    // shows it while the program hands back the next ones: the image shown
    // is part of the older one, whichever is last by then.
    const std::vector<uint8_t> older = noise(50);
    hand_back(older);
    const uint64_t older_number = handed_back_count();
    for (uint32_t seed = 51; seed < 51 + kKeptImages - 1; ++seed)
        hand_back(noise(seed));
    std::vector<uint8_t> shown = older;
    shown[size_t(kSourceRows - 1) * kSourceRowBytes] ^= 0xFF;

    std::vector<uint8_t> copy;
    int32_t same = 0;
    const auto nearest = nearest_handed_back(shown.data(), &copy, &same);
    ASSERT_TRUE(nearest);
    EXPECT_EQ(nearest->number, older_number);
    EXPECT_EQ(same, kSourceRows - 1);
    EXPECT_EQ(copy, older);
    const auto last = last_handed_back(nullptr);
    ASSERT_TRUE(last);
    EXPECT_EQ(last->number, older_number + kKeptImages - 1);

    // One more hand-back and the older image is no longer kept: the
    // nearest is then one that shares no line with it.
    hand_back(noise(60));
    ASSERT_TRUE(nearest_handed_back(shown.data(), nullptr, &same));
    EXPECT_EQ(same, 0);
}

TEST(HandedBack, TheLedgerKeepsTheNewestHandBacks) {
    const std::vector<uint8_t> first = noise(40);
    hand_back(first);
    std::vector<uint8_t> img = noise(41);
    for (size_t i = 0; i + 1 < kHandBackLedger; ++i) {
        img[0] = uint8_t(i), img[2] = uint8_t(i >> 8);
        hand_back(img);
    }
    EXPECT_TRUE(find_handed_back(hash_of(first))) << "the oldest kept";
    img[0] = 0xAB, img[2] = 0xCD;
    hand_back(img);
    EXPECT_FALSE(find_handed_back(hash_of(first))) << "one more pushes it out";
}

} // namespace
