#pragma once
// Writes done as another user, and the links and files that other users
// plant in a folder that everyone may write and only owners may clean up
// (sticky and writable by all, like /tmp): what a writer finds there must
// not steer it.  Acting as other users needs root.
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "child_process.hpp"
#include "errors.hpp"
#include "io/io_error.hpp"
#include "temp_dir.hpp"

namespace tk::testing {

// Runs `body` in a child process that acts as user and group `id` (no
// supplementary groups) and returns its exit code; 250 when the child could
// not become that user, -1 when it did not exit normally.
template <class Body>
int exit_code_as_user(uid_t id, Body&& body) {
  return exit_code_in_child([&] {
    if (::setgroups(0, nullptr) != 0 || ::setgid(id) != 0 || ::setuid(id) != 0) return 250;
    return body();
  });
}

// The errno of a failure, 0 for success, 254 for a failure of our own.
template <class T>
int error_of(const Result<T, IoError>& r) {
  return r ? 0 : (r.error().os_code != 0 ? r.error().os_code : 254);
}

inline ino_t inode_of(const std::string& p) {
  struct stat st{};
  return ::stat(p.c_str(), &st) == 0 ? st.st_ino : 0;
}

inline std::string slurp(const std::string& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// What another user leaves under the name a writer is about to write.
enum class Planted {
  link_to_secret,  // a link to the writer's private file
  link_to_new,     // a dangling link into the writer's private folder
  link_to_folder,  // a link to the writer's private folder, on the way
  own_file,        // a file of its own, writable by all
  own_pipe,        // a named pipe of its own, with a reader waiting
  other_name,      // another name (a hard link) of the writer's private file
  // Another name of the writer's own link (to its private file; to its
  // private folder, on the way), as anyone may give one where the system
  // does not guard hard links.
  other_name_of_link,
  other_name_of_folder_link,
};

// Entries that stand for a folder on the way to the file written.
inline bool on_the_way(Planted kind) {
  return kind == Planted::link_to_folder || kind == Planted::other_name_of_folder_link;
}

struct SharedFolderCase {
  std::string what;
  uid_t writer;
  mode_t folder_mode;
  uid_t folder_owner;
  Planted kind;
  uid_t entry_owner;
  int error;  // of the write, 0 for success
};

constexpr uid_t kRoot = 0, kOtherUser = 12345, kThirdUser = 54321, kFolderKeeper = 23456;

// Who may steer a write in the shared folder: the writer and the folder's
// owner; and anyone where the folder is not both sticky and open to all.
inline std::vector<SharedFolderCase> shared_folder_cases() {
  using enum Planted;
  return {
      {"another user's link to a private file", kRoot, 01777, kRoot, link_to_secret, kOtherUser, EACCES},
      {"another user's dangling link into a private folder", kRoot, 01777, kRoot, link_to_new, kOtherUser, EACCES},
      {"another user's link to a folder, on the way", kRoot, 01777, kRoot, link_to_folder, kOtherUser, EACCES},
      {"another user's own file", kRoot, 01777, kRoot, own_file, kOtherUser, EACCES},
      {"another user's own pipe", kRoot, 01777, kRoot, own_pipe, kOtherUser, EACCES},
      {"another user's link, written by a third user", kThirdUser, 01777, kRoot, link_to_new, kOtherUser, EACCES},
      {"the writer's own link", kRoot, 01777, kRoot, link_to_secret, kRoot, 0},
      {"the writer's own link, not root", kThirdUser, 01777, kRoot, link_to_new, kThirdUser, 0},
      {"the writer's own file, not root", kThirdUser, 01777, kRoot, own_file, kThirdUser, 0},
      {"a link of the folder's owner", kRoot, 01777, kFolderKeeper, link_to_secret, kFolderKeeper, 0},
      {"a file of the folder's owner", kRoot, 01777, kFolderKeeper, own_file, kFolderKeeper, 0},
      {"a folder open to all but not sticky", kRoot, 0777, kRoot, link_to_secret, kOtherUser, 0},
      {"a sticky folder open to its group only", kRoot, 01775, kRoot, link_to_secret, kOtherUser, 0},
      {"a file in a folder open to all but not sticky", kRoot, 0777, kRoot, own_file, kOtherUser, 0},
      // Whose the file is tells nothing of who gave it the name.
      {"another name of the writer's file", kRoot, 01777, kRoot, other_name, kRoot, EACCES},
      {"another name of the writer's file, not root", kThirdUser, 01777, kRoot, other_name, kThirdUser, EACCES},
      {"another name of the writer's file, not sticky", kRoot, 0777, kRoot, other_name, kRoot, 0},
      {"another name of the writer's link", kRoot, 01777, kRoot, other_name_of_link, kRoot, EACCES},
      {"another name of the writer's link to a folder, on the way", kRoot, 01777, kRoot, other_name_of_folder_link,
       kRoot, EACCES},
      {"another name of the writer's link, not sticky", kRoot, 0777, kRoot, other_name_of_link, kRoot, 0},
      {"another name of the writer's link to a folder, not sticky", kRoot, 0777, kRoot, other_name_of_folder_link,
       kRoot, 0},
  };
}

// In `dir`: the writer's folder "private" (0700) with its file `name`
// ("secret = 1\n", 0600), the writer's link "own_link" where a case needs
// one, and the folder "shared" of the case's owner and
// mode, where the case's entry is planted under `name`.  `write_to` is the
// path to write; `lands` the file a write that follows the entry changes or
// makes (empty for the pipe).
struct PlantedEntry {
  PlantedEntry(const TempDir& dir, const SharedFolderCase& c, const std::string& name)
      : priv(dir.file("private")), shared(dir.file("shared")), entry(shared + "/" + name), write_to(entry) {
    EXPECT_EQ(::chmod(dir.path().c_str(), 0711), 0);
    std::filesystem::create_directory(priv);
    std::filesystem::create_directory(shared);
    EXPECT_EQ(::chown(priv.c_str(), c.writer, c.writer), 0);
    EXPECT_EQ(::chmod(priv.c_str(), 0700), 0);
    const std::string secret = dir.write("private/" + name, {'s', 'e', 'c', 'r', 'e', 't', ' ', '=', ' ', '1', '\n'});
    EXPECT_EQ(::chown(secret.c_str(), c.writer, c.writer), 0);
    EXPECT_EQ(::chmod(secret.c_str(), 0600), 0);
    EXPECT_EQ(::chown(shared.c_str(), c.folder_owner, c.folder_owner), 0);
    EXPECT_EQ(::chmod(shared.c_str(), c.folder_mode), 0);
    lands = secret;
    switch (c.kind) {
      case Planted::link_to_secret:
        std::filesystem::create_symlink(secret, entry);
        break;
      case Planted::link_to_new:
        lands = priv + "/new";
        std::filesystem::create_symlink(lands, entry);
        break;
      case Planted::link_to_folder:
        std::filesystem::create_symlink(priv, entry);
        write_to = entry + "/" + name;
        break;
      case Planted::own_file:
        lands = dir.write("shared/" + name, {'t', 'h', 'e', 'i', 'r', 's', ' ', '=', ' ', '1', '\n'});
        EXPECT_EQ(::chmod(entry.c_str(), 0666), 0);
        break;
      case Planted::other_name:
        EXPECT_EQ(::link(secret.c_str(), entry.c_str()), 0);
        break;
      case Planted::other_name_of_link:
      case Planted::other_name_of_folder_link: {
        const bool folder = c.kind == Planted::other_name_of_folder_link;
        const std::string own_link = dir.file("own_link");
        std::filesystem::create_symlink(folder ? priv : secret, own_link);
        EXPECT_EQ(::lchown(own_link.c_str(), c.writer, c.writer), 0);
        // A name of the link itself, not of what it leads to.
        EXPECT_EQ(::linkat(AT_FDCWD, own_link.c_str(), AT_FDCWD, entry.c_str(), 0), 0);
        if (folder) write_to = entry + "/" + name;
        break;
      }
      case Planted::own_pipe:
        EXPECT_EQ(::mkfifo(entry.c_str(), 0666), 0);
        lands = "";
        // A reader, which must see no writer come.
        pipe_reader = ::open(entry.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        break;
    }
    EXPECT_EQ(::lchown(entry.c_str(), c.entry_owner, c.entry_owner), 0);
    if (!lands.empty()) {
      before = slurp(lands);
      ino = inode_of(lands);
    }
  }
  ~PlantedEntry() {
    if (pipe_reader >= 0) ::close(pipe_reader);
  }
  PlantedEntry(const PlantedEntry&) = delete;
  PlantedEntry& operator=(const PlantedEntry&) = delete;

  // After a write that was refused: the file the entry leads to is as it
  // was (or was not made), no writer came to the pipe, the entry is still
  // there, as it was; nothing was added to either folder beyond `made`
  // files of the writer's own in the shared one.
  void expect_refused(const SharedFolderCase& c, size_t made = 0) const {
    if (!lands.empty()) {
      EXPECT_EQ(slurp(lands), before);
      EXPECT_EQ(inode_of(lands), ino);
    }
    EXPECT_FALSE(c.kind == Planted::link_to_new && std::filesystem::exists(lands));
    if (pipe_reader >= 0) {
      pollfd p{pipe_reader, POLLIN, 0};
      EXPECT_EQ(::poll(&p, 1, 0), 0);
    }
    expect_entries(c, made, false);
  }

  // After a write that went through the entry: the entry is still there, as
  // it was, and the only file added is the one a dangling link named.
  void expect_entries(const SharedFolderCase& c, size_t made, bool written) const {
    struct stat st{};
    EXPECT_EQ(::lstat(entry.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, c.entry_owner);
    EXPECT_EQ(size_t(std::distance(std::filesystem::directory_iterator(shared), {})), 1 + made);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(priv), {}),
              c.kind == Planted::link_to_new && written ? 2 : 1);
  }

  std::string priv, shared, entry, write_to, lands, before;
  ino_t ino = 0;
  int pipe_reader = -1;
};

}  // namespace tk::testing
