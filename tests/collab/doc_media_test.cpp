#include "collab/doc_media.hpp"
#include "upkeep/doc_media.hpp"

#include <gtest/gtest.h>

#include "collab/shared_hub.hpp"
#include "core/text.hpp"
#include "support/test_support.hpp"

namespace tamlix::collab {
namespace {

using test_hub::git_out;
using test_hub::SharedHub;

TEST(DocMediaKinds, MimeByExtension) {
  EXPECT_EQ(upkeep::doc_media_mime("Art/Gary.PNG"), "image/png");
  EXPECT_EQ(upkeep::doc_media_mime("a.b/drums.m4a"), "audio/mp4");
  EXPECT_FALSE(upkeep::doc_media_mime("Maps/desert.umap"));
  EXPECT_FALSE(upkeep::doc_media_mime("png"));
  EXPECT_EQ(upkeep::lfs_pointer_size("version https://git-lfs.github.com/spec/v1\noid sha256:ab\nsize 123\n"), 123u);
  EXPECT_FALSE(upkeep::lfs_pointer_size("size 5\n"));
}

TEST_F(SharedHub, APictureOfMainComesFromTheObjectStore) {
  test::write_file(sam / "Content/Art/big.png",
                   "version https://git-lfs.github.com/spec/v1\noid sha256:" + std::string(64, 'a') + "\nsize 30000000\n");
  git_out(sam, {"add", "-A"});
  git_out(sam, {"commit", "--quiet", "-m", "pointer"});
  git_out(sam, {"push", "--quiet", "tamlix-hub", "main"});
  git_out(ann, {"fetch", "--quiet", "tamlix-hub"});
  const std::string tree = git_out(ann, {"rev-parse", "tamlix-hub/main:Content/Art/tree.png"});
  auto media = collab_doc_media(ann, "Content/Art/tree.png", tree);
  ASSERT_TRUE(media) << media.error();
  EXPECT_EQ((*media)["mime"], "image/png");
  EXPECT_EQ((*media)["b64"], core::base64_encode("tree\n"));
  EXPECT_EQ(collab_doc_media(ann, "Content/Art/tree.png", std::string(40, 'a')).error(), "main has a newer copy: refresh");
  EXPECT_EQ(collab_doc_media(ann, "Content/Art/none.png", tree).error(), "main has no such file");
  EXPECT_EQ(collab_doc_media(ann, "../tree.png", tree).error(), "no such file");
  EXPECT_EQ(collab_doc_media(ann, "Content/Art/tree.png", "HEAD").error(), "no such file");
  EXPECT_EQ(collab_doc_media(ann, "Content/Maps/desert.umap", tree).error(), "not a picture or a sound");
  EXPECT_EQ(collab_doc_media(ann, "Content/Art/big.png", git_out(ann, {"rev-parse", "tamlix-hub/main:Content/Art/big.png"})).error(),
            "too big to show here");
}

}  // namespace
}  // namespace tamlix::collab
