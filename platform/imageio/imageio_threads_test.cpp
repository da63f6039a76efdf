// Calls from several threads at once, as the loaders, the photo-information worker and the
// detector do: every thread gets the same answers as a single call.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "imageio.h"
#include "imageio_test_util.h"

namespace imageio {
namespace {

TEST(ImageIoThreads, ConcurrentReadsAndWritesAgree) {
  testing::TempDir dir;
  const std::string photo = testing::TestData("grace_hopper.jpg");
  const std::string tagged = testing::MakeTaggedSource(dir);
  Result<PixelBuffer> reference = ReadImage(photo);
  ASSERT_TRUE(reference.ok());
  constexpr int kThreads = 4;
  std::vector<int> failures(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 3; ++round) {
        Result<PixelBuffer> img = ReadImage(photo);
        Result<ImageProperties> props = ReadProperties(photo);
        Result<Metadata> meta = ReadMetadata(tagged);
        const std::string out = dir.File("t" + std::to_string(t) + ".tif");
        WriteOptions options;
        options.metadata = meta.ok() ? &meta.value : nullptr;
        const bool wrote = img.ok() && WriteTiff(out, img.value, options).ok();
        DecodeOptions as_stored;  // the copied orientation tag says 6
        as_stored.apply_orientation = false;
        Result<PixelBuffer> back = ReadImage(out, as_stored);
        if (!img.ok() || !testing::SamePixels(img.value, reference.value) || !props.ok() ||
            props.value.width != 512 || !meta.ok() || meta.value.orientation() != 6 || !wrote || !back.ok() ||
            !testing::SamePixels(back.value, reference.value))
          ++failures[t];
      }
    });
  }
  for (std::thread &th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(failures[t], 0) << "thread " << t;
}

}  // namespace
}  // namespace imageio
