// Writing snapshots: content, atomic replacement and failures.
#include "session/snapshot.h"

#include "child_process.h"
#include "png_reader.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace session {
namespace {

using testing_support::TempDir;

TEST(Snapshot, WritesTheImageTopRowFirst) {
    TempDir dir;
    // Pixels run row by row, so (x, y) is image[y * 3 + x]: (0, 1) is image[3], blue, and (2, 1)
    // is image[5].
    const std::vector<Xrgb> image = {0x000000, 0xFF0000, 0x00FF00, //
                                     0x0000FF, 0xFFFFFF, 0xFF123456};
    std::string error;
    const std::string path = dir.file("shot.png");
    ASSERT_TRUE(write_png(path, image.data(), Size{3, 2}, &error)) << error;
    testing_support::Image back;
    ASSERT_TRUE(testing_support::read_png(path, &back));
    // The size checks are fatal because the pixel lookups below make sense only in a 3 by 2 image.
    ASSERT_EQ(back.w, 3);
    ASSERT_EQ(back.h, 2);
    // With the rows flipped, (1, 0) would read image[4], white, instead of red.
    EXPECT_EQ(back.at(1, 0), 0xFF0000u);
    EXPECT_EQ(back.at(0, 1), 0x0000FFu);
    EXPECT_EQ(back.at(2, 1), 0x123456u) << "the top byte is ignored";
    EXPECT_EQ(testing_support::list_dir(dir.path()), std::vector<std::string>{"shot.png"})
        << "no temporary file left behind";

    // Replacing an existing file.
    const std::vector<Xrgb> white(6, 0xFFFFFF);
    ASSERT_TRUE(write_png(path, white.data(), Size{3, 2}, &error)) << error;
    ASSERT_TRUE(testing_support::read_png(path, &back));
    // This pixel was black in the first image, so white shows that the second write took effect.
    EXPECT_EQ(back.at(0, 0), 0xFFFFFFu);
}

TEST(Snapshot, UnwritablePathFailsWithOneClearLine) {
    TempDir dir;
    const std::vector<Xrgb> image(4, 0);
    std::string error;
    // The parent directory is never created, so the system reports ENOENT, whose text is matched
    // below.
    const std::string path = dir.file("no-such-dir/shot.png");
    EXPECT_FALSE(write_png(path, image.data(), Size{2, 2}, &error));
    EXPECT_NE(error.find(path), std::string::npos) << error;
    EXPECT_NE(error.find("No such file or directory"), std::string::npos) << error;
    EXPECT_EQ(error.find('\n'), std::string::npos);

    // The target is a directory: rename fails, and the temporary file goes.
    const std::string as_dir = dir.file("taken.png");
    // A regular file cannot be renamed over a directory, even an empty one, so this forces a
    // failure at the last step.
    ASSERT_EQ(::mkdir(as_dir.c_str(), 0755), 0);
    EXPECT_FALSE(write_png(as_dir, image.data(), Size{2, 2}, &error));
    EXPECT_NE(error.find("rename"), std::string::npos) << error;
    // The listing must match exactly: the directory survives and a leftover beside it would add a
    // second entry.
    EXPECT_EQ(testing_support::list_dir(dir.path()), std::vector<std::string>{"taken.png"});
    ::rmdir(as_dir.c_str());
}

} // namespace
} // namespace session
