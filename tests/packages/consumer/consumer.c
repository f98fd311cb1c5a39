/* A C program against the installed header and library: prints the device id of a synthetic frame. */
#include <quelto.h>
#include <stdio.h>

int main(void) {
  QueltoFrameMeta meta;
  if (!quelto_synthetic_frame_meta(254, 0, 0, 7, &meta)) return 1;
  char id[32];
  quelto_frame_device_id(&meta, id, sizeof id);
  printf("%s\n", id);
  return 0;
}
