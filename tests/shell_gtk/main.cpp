// Tests of the GTK shell: GTK is initialised once, on the main thread, before any test.
#include <gtk/gtk.h>
#include <gtest/gtest.h>

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "no display: run these tests under xvfb-run\n");
    return 1;
  }
  return RUN_ALL_TESTS();
}
