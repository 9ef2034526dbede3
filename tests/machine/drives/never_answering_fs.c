/* A file system whose statfs does not answer while a switch file exists: the stand-in for a
 * network file system whose server has gone. The tests mount it with -o subtype=sshfs.
 *
 * never_answering_fs SWITCH_FILE MOUNT_POINT [libfuse options]
 */
#define FUSE_USE_VERSION 31
#include <errno.h>
#include <fuse.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

static const char *switch_file;

static int fs_getattr(const char *path, struct stat *st, struct fuse_file_info *fi) {
  (void)fi;
  if (strcmp(path, "/") != 0) return -ENOENT;
  memset(st, 0, sizeof *st);
  st->st_mode = S_IFDIR | 0755;
  st->st_nlink = 2;
  return 0;
}

static int fs_readdir(const char *path, void *buf, fuse_fill_dir_t fill, off_t offset,
                      struct fuse_file_info *fi, enum fuse_readdir_flags flags) {
  (void)path;
  (void)offset;
  (void)fi;
  (void)flags;
  fill(buf, ".", NULL, 0, 0);
  fill(buf, "..", NULL, 0, 0);
  return 0;
}

/* 1000 clusters of 4096 bytes, 500 of them free, once it answers. It answers after 20 s in
 * any case, so that a caller without a deadline makes a test fail rather than hang. */
static int fs_statfs(const char *path, struct statvfs *st) {
  (void)path;
  const struct timespec pause = {0, 20 * 1000 * 1000};
  for (int waits = 0; waits < 1000 && access(switch_file, F_OK) == 0; ++waits) {
    nanosleep(&pause, NULL);
  }
  memset(st, 0, sizeof *st);
  st->f_bsize = st->f_frsize = 4096;
  st->f_blocks = 1000;
  st->f_bfree = st->f_bavail = 500;
  st->f_namemax = 255;
  return 0;
}

static const struct fuse_operations operations = {
    .getattr = fs_getattr,
    .readdir = fs_readdir,
    .statfs = fs_statfs,
};

int main(int argc, char *argv[]) {
  if (argc < 3) {
    fprintf(stderr, "usage: never_answering_fs SWITCH_FILE MOUNT_POINT [options]\n");
    return 2;
  }
  switch_file = argv[1];
  argv[1] = argv[0];
  return fuse_main(argc - 1, argv + 1, &operations, NULL);
}
