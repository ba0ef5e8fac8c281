/* Plot commands for other programs: send a table of numbers, drawing
 * commands or a plt result file to the plot viewer "DERediRaduvi", and list
 * the variables of a plt result file. Link the library kvc_plotcmd.
 *
 * The plain functions have C linkage and can be called from C; plt and
 * getModelResultsFileName are C++ functions. Tables and result files go to
 * the viewer's port for plots (7778, see setDataPort), drawing commands to
 * its port for drawings (7779, see setDrawPort), both on the local machine;
 * the viewer is started when nobody listens. Every call blocks until its data
 * is written; single-threaded use only.
 *
 * Texts are sent byte by byte (each byte one character, Latin-1). */
#ifndef KVC_PLOT_COMMANDS_H
#define KVC_PLOT_COMMANDS_H

#include "sim_int.h"

#ifdef __cplusplus
#include <string>
extern "C" {
#endif

/* A colour: red, green, blue and alpha, each 0..255. The functions that make
 * one allocate it with malloc(); the caller releases it with free(). */
typedef struct kvc_color {
  sim_int red;
  sim_int green;
  sim_int blue;
  sim_int alpha;
} kvc_color;

/* The colour of a name (case does not matter): white, black, red, darkred,
 * green, darkgreen, blue, darkblue, cyan, darkcyan, magenta, darkmagenta,
 * yellow, darkyellow, gray, darkgray, lightgray, transparent. Any other name
 * (or none) gives black. */
kvc_color* stringToColor(const char* name);

/* The colour of name when r, g and b are all -1; otherwise the opaque colour
 * r, g, b, each clamped to 0..255 (the name is then ignored). */
kvc_color* getColor(const char* name, sim_int r, sim_int g, sim_int b);

/* Sends a table of rows x cols values (data[r * cols + c], row after row) as
 * a plot of cols series named "1", "2", ... . 1 when sent, 0 when no viewer
 * could be reached (or the table is too large for one frame). */
sim_int pltTable(const double* data, unsigned rows, unsigned cols);

/* Drawing commands, sent over one connection that stays open. Each returns
 * 1, also when no viewer could be reached (then nothing is sent). The two
 * colours of line, rect and ellipse are getColor(name1, r1, g1, b1) and
 * getColor(name2, r2, g2, b2). */
sim_int hold(sim_int flag);
sim_int line(double x1, double y1, double x2, double y2, const char* name1, sim_int r1,
             sim_int g1, sim_int b1, const char* name2, sim_int r2, sim_int g2, sim_int b2);
sim_int rect(double x1, double y1, double x2, double y2, const char* name1, sim_int r1,
             sim_int g1, sim_int b1, const char* name2, sim_int r2, sim_int g2, sim_int b2);
sim_int ellipse(double x1, double y1, double x2, double y2, const char* name1, sim_int r1,
                sim_int g1, sim_int b1, const char* name2, sim_int r2, sim_int g2, sim_int b2);

/* Sleeps ms milliseconds (none when ms <= 0); returns 1. */
sim_int pltWait(sim_int ms);

/* Port of tables, result files and the simulation stream (default 7778), and
 * port of the drawing commands (default 7779). Only the low 16 bits of the
 * value are used. */
void setDataPort(int port);
void setDrawPort(sim_int port);

/* Streams a Ptolemy plot text ("DataSet: name" lines, each followed by
 * "x,y" lines; the x values of the first set are the time) with a plot
 * header of the given title, labels and settings. */
void emulateStreamData(const char* text, const char* title, const char* xLabel,
                       const char* yLabel, const char* settingText1, sim_int flag1, sim_int flag2,
                       sim_int flag3, sim_int flag4, sim_int flag5, const char* settingText2);

/* Streams a Ptolemy plot text under the name given, with a short header. */
void emulateStreamData2(const char* name, const char* text);

/* The number of bytes getVariableList writes for the result file fileName
 * (found as getModelResultsFileName finds it), its terminating zero
 * included; 0 when the file is not found or has no data sets (then
 * getVariableList writes nothing). */
sim_int getVariableListSize(const char* fileName);

/* Writes the names of the file's data sets, separated by blanks, with a
 * terminating zero into list (getVariableListSize bytes). 1 when done, 0 when
 * the file is not found or has no data sets (list untouched). */
sim_int getVariableList(const char* fileName, char* list);

#ifdef __cplusplus
}

/* The result file fileName (an absolute path: that file) in the working
 * directory, else in the folder
 * "$VIDIDOZORIDO/tmp" ("/tmp" when the variable is not set); empty when it
 * is in neither. */
std::string getModelResultsFileName(const char* fileName);

/* Sends the variable of the result file "<model>_res.plt" in the folder
 * "$VIDIDOZORIDO/tmp" (or "$VIDIDOZORIDO" when it has no "tmp"; "/" when the
 * variable is not set) to the viewer as emulateStreamData does. An empty
 * model means the one named on the first line of the file "currentSimulation"
 * there. A result file that cannot be opened, or has no data set of that
 * name, is said on standard error (the plot sent is then empty). Returns 1. */
sim_int plt(const char* variable, const char* model, const char* title, const char* xLabel,
            const char* yLabel, bool flag1, bool flag2, bool flag3, bool flag4,
            const char* settingText1, bool flag5, const char* settingText2);
#endif

#endif
