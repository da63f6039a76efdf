/* A library that must never be loaded: when it is, it creates the file named by
   MOSKEL_MARKER_FILE. */
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

__attribute__((constructor)) static void moskel_marker_loaded(void) {
  const char *path = getenv("MOSKEL_MARKER_FILE");
  if (path) {
    int fd = open(path, O_WRONLY | O_CREAT, 0600);
    if (fd >= 0) close(fd);
  }
}

void *MOSKEL_Connect(void *param) {
  (void)param;
  return 0;
}
