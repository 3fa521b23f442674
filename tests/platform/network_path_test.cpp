#include "platform/network_path.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace mq::platform;

namespace {

// Taken from a machine with a local root, an NFS share, a CIFS share under it, a share with a
// blank in its mount point and an sshfs mount hidden by a later tmpfs on the same point.
constexpr const char* kMountinfo =
    "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
    "30 22 0:40 / /mnt/nas rw,relatime shared:20 - nfs4 nas:/export rw,vers=4.2\n"
    "31 30 0:41 / /mnt/nas/win rw,relatime shared:21 - cifs //srv/share rw\n"
    "32 22 0:42 / /media/My\\040Share rw - fuse.sshfs user@host:/ rw\n"
    "33 22 0:43 / /srv/box rw - fuse.sshfs user@host:/box rw\n"
    "34 22 0:44 / /srv/box rw - tmpfs tmpfs rw\n"
    "35 22 0:45 / /mnt/nasty rw - ext4 /dev/sdb1 rw\n"
    "garbage line without fields\n";

TEST(NetworkPath, LongestMountPointDecidesTheType) {
    struct Case {
        std::string path;
        std::string type;
        bool network;
    };
    const std::vector<Case> cases = {
        {"/home/u/film.mkv", "ext4", false},
        {"/mnt/nas/film.mkv", "nfs4", true},
        {"/mnt/nas", "nfs4", true},
        {"/mnt/nas/win/a.mp4", "cifs", true},
        {"/mnt/nasty/a.mp4", "ext4", false},  // a prefix of the name is no mount point
        {"/media/My Share/a.mp4", "fuse.sshfs", true},
        {"/srv/box/a.mp4", "tmpfs", false},  // the later mount hides the sshfs one
    };
    for (const Case& c : cases) {
        const auto type = mount_fs_type(kMountinfo, c.path);
        ASSERT_TRUE(type.has_value()) << c.path;
        EXPECT_EQ(*type, c.type) << c.path;
        EXPECT_EQ(is_network_fs_type(*type), c.network) << c.path;
    }
    EXPECT_FALSE(mount_fs_type("", "/a").has_value());
}

TEST(NetworkPath, NetworkFileSystemTypes) {
    for (const char* type :
         {"nfs", "nfs4", "cifs", "smb3", "9p", "ceph", "glusterfs", "fuse.glusterfs", "afs",
          "fuse.sshfs", "fuse.rclone", "fuse.s3fs", "fuse.gvfsd-fuse"}) {
        EXPECT_TRUE(is_network_fs_type(type)) << type;
    }
    for (const char* type : {"ext4", "btrfs", "tmpfs", "overlay", "fuse", "fuse.portal", "nfsd"}) {
        EXPECT_FALSE(is_network_fs_type(type)) << type;
    }
}

TEST(NetworkPath, LocalFilesAndEmptyPathsAreNotNetwork) {
    EXPECT_FALSE(is_network_path(""));
    EXPECT_FALSE(is_network_path(std::filesystem::temp_directory_path().string()));
}

}  // namespace
