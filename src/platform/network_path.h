#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace mq::platform {

// Whether `path` lies on a network share. Windows: a UNC path or a drive of the remote type.
// Elsewhere: the mount holding the absolute path (its longest mount point in
// /proc/self/mountinfo) has a network file-system type. Only the mount table is read, never the
// path's own file system, so a dead share cannot block the caller. Any error gives false.
bool is_network_path(const std::string& path);

// The file-system type of the mount that holds `absolute` (an absolute, lexically normal
// path), from the text of a mountinfo file; nothing when no mount point matches.
std::optional<std::string> mount_fs_type(std::string_view mountinfo, const std::string& absolute);

// nfs, cifs/smb3, 9p, ceph, glusterfs, afs, sshfs, rclone, s3fs, gvfsd-fuse (also as "fuse.x").
bool is_network_fs_type(std::string_view fs_type);

}  // namespace mq::platform
