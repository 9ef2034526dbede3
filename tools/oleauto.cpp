#include <cstdio>

#include "oleauto_main.h"

int main(int argc, char** argv) {
  return oleauto_main(argc, argv, stdout, stderr);
}
