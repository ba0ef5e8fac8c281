/* A C program that uses the plot commands as another program would:
 *   plotcmd_c_client <table port> <drawing port> [result file]
 * sends a 3 x 12 table, hold(1), a line coloured by names and one coloured
 * by RGB values, and prints the return values, the colours of two names and
 * the variable list of the result file, one item a line. */
#include <stdio.h>
#include <stdlib.h>

#include "plot_commands.h"

static void printColor(const char* name, kvc_color* c) {
  if (c == NULL) {
    printf("%s none\n", name);
    return;
  }
  printf("%s %d %d %d %d\n", name, (int)c->red, (int)c->green, (int)c->blue, (int)c->alpha);
  free(c);
}

int main(int argc, char** argv) {
  double table[3 * 12];
  int k;
  if (argc < 3) return 2;
  setDataPort(atoi(argv[1]));
  setDrawPort(atoi(argv[2]));
  for (k = 0; k < 3 * 12; ++k) table[k] = k + 0.5;

  printf("pltTable %d\n", (int)pltTable(table, 3, 12));
  printf("hold %d\n", (int)hold(1));
  printf("line %d\n", (int)line(0.0, 0.0, 1.0, 2.0, "DarkRed", -1, -1, -1, "yellow", -1, -1, -1));
  printf("line %d\n", (int)line(-1.5, 1e-3, 3.25, 4.0, "red", 10, 300, -20, NULL, 1, 2, 3));
  printColor("darkcyan", stringToColor("darkcyan"));
  printColor("clamped", getColor("white", 256, -1, 7));
  if (argc > 3) {
    sim_int size = getVariableListSize(argv[3]);
    char* list = (char*)malloc(size > 0 ? (size_t)size : 1);
    printf("size %d\n", (int)size);
    if (list != NULL && getVariableList(argv[3], list)) printf("list %s\n", list);
    free(list);
  }
  return 0;
}
