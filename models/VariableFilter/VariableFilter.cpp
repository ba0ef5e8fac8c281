// Model module of the reference model VariableFilter: 200 real outputs
// r[1] .. r[200] with r[i] = i*time and no dynamics of their own. The model
// carries the dummy state $dummy (derivative 0). It exercises the output
// filter and the result writers with many columns.
#include "model_template.h"

// ---------------------------------------------------------------------------
// Model globals.

const char* model_name = "VariableFilter";
const char* model_fileprefix = "VariableFilter";
const char* model_dir = "";
const sim_int numDelayExpressionIndex = 0;
const sim_int inline_work_states_ndims = 0;
const sim_int measure_time_flag = KVC_MEASURE_TIME_FLAG;
const char* _kvc_force_solver = nullptr;

namespace {
// kEquations is 2 * 200 because der($dummy) and each of r[2]..r[200] take an algorithm row plus an
// assignment row. kInitialResiduals is 201: 199 product residuals, one for der($dummy) and one for
// r[1].
const sim_int kStates = 1;
const sim_int kAlgebraics = 200;
const sim_int kEquations = 400;
const sim_int kInitialResiduals = 201;
}  // namespace

// Type bytes: the state and the 200 algebraics, all continuous Real.
#define A10 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01
#define A100 A10, A10, A10, A10, A10, A10, A10, A10, A10, A10
// One byte for the state, then two blocks of 100 for the algebraics, giving 1 + 200 entries.
const char var_attr[1 + 200] = {0x01, A100, A100};
#undef A100
#undef A10

// Start values: the state and its derivative are fixed, the algebraics free.
const char init_fixed[1 + 1 + 200] = {1, 1};

// The dummy state has no source position; derivatives() holds its derivative at 0.
const kvc_varInfo state_names[] = {{1000, "$dummy", "", {"", 0, 0, 0, 0, 0}}};
const kvc_varInfo derivative_names[] = {{1001, "der($dummy)", "", {"", 0, 0, 0, 0, 0}}};

// r[i] has id 1001 + i and its declaration's position in VariableFilter.mo.
#define R(i) {1001 + (i), "r[" #i "]", "", {"VariableFilter.mo", 2, 3, 2, 38, 0}}
// algvars_names[i-1] names r[i] with id 1001 + i, so r[1] is 1002 and r[200] is 1201; the equation
// ids start at 1202, right after.
const kvc_varInfo algvars_names[200] = {
    R(1), R(2), R(3), R(4), R(5), R(6), R(7), R(8), R(9), R(10),
    R(11), R(12), R(13), R(14), R(15), R(16), R(17), R(18), R(19), R(20),
    R(21), R(22), R(23), R(24), R(25), R(26), R(27), R(28), R(29), R(30),
    R(31), R(32), R(33), R(34), R(35), R(36), R(37), R(38), R(39), R(40),
    R(41), R(42), R(43), R(44), R(45), R(46), R(47), R(48), R(49), R(50),
    R(51), R(52), R(53), R(54), R(55), R(56), R(57), R(58), R(59), R(60),
    R(61), R(62), R(63), R(64), R(65), R(66), R(67), R(68), R(69), R(70),
    R(71), R(72), R(73), R(74), R(75), R(76), R(77), R(78), R(79), R(80),
    R(81), R(82), R(83), R(84), R(85), R(86), R(87), R(88), R(89), R(90),
    R(91), R(92), R(93), R(94), R(95), R(96), R(97), R(98), R(99), R(100),
    R(101), R(102), R(103), R(104), R(105), R(106), R(107), R(108), R(109), R(110),
    R(111), R(112), R(113), R(114), R(115), R(116), R(117), R(118), R(119), R(120),
    R(121), R(122), R(123), R(124), R(125), R(126), R(127), R(128), R(129), R(130),
    R(131), R(132), R(133), R(134), R(135), R(136), R(137), R(138), R(139), R(140),
    R(141), R(142), R(143), R(144), R(145), R(146), R(147), R(148), R(149), R(150),
    R(151), R(152), R(153), R(154), R(155), R(156), R(157), R(158), R(159), R(160),
    R(161), R(162), R(163), R(164), R(165), R(166), R(167), R(168), R(169), R(170),
    R(171), R(172), R(173), R(174), R(175), R(176), R(177), R(178), R(179), R(180),
    R(181), R(182), R(183), R(184), R(185), R(186), R(187), R(188), R(189), R(190),
    R(191), R(192), R(193), R(194), R(195), R(196), R(197), R(198), R(199), R(200),
};
#undef R

// These are placeholders for the empty categories; makeModel leaves their counts as m{} set them.
const kvc_varInfo param_names[] = {KVC_PLACEHOLDER_VAR};
const kvc_varInfo int_alg_names[] = {KVC_PLACEHOLDER_VAR};
const kvc_varInfo int_param_names[] = {KVC_PLACEHOLDER_VAR};
const kvc_varInfo bool_alg_names[] = {KVC_PLACEHOLDER_VAR};
const kvc_varInfo bool_param_names[] = {KVC_PLACEHOLDER_VAR};
const kvc_varInfo string_alg_names[] = {KVC_PLACEHOLDER_VAR};
const kvc_varInfo string_param_names[] = {KVC_PLACEHOLDER_VAR};
const kvc_varInfo jacobian_names[] = {KVC_PLACEHOLDER_VAR};
const kvc_functionInfo function_names[] = {KVC_PLACEHOLDER_FUNCTION};

// Equations: row 2m is the algorithm section m, row 2m+1 the assignment that
// follows it: der($dummy) for m = 0, r[201-m] for m = 1 .. 199.
#define EQ(m, even, odd)                                           \
  {1202 + 2 * (m), "SES_ALGORITHM " #even, 0, nullptr},            \
  {1203 + 2 * (m), "SES_SIMPLE_ASSIGN " #odd, 1, &algvars_names[200 - (m)]}
// EQ(m) for m = 1..199 points its assignment at algvars_names[200 - m]: EQ(1) names r[200], and
// EQ(199) names algvars_names[1], which is r[2]. So r[1] has no row of its own, since alias() sets
// it, and the rows follow the countdown in products().
const kvc_equationInfo equation_info[400] = {
    {1202, "SES_ALGORITHM 0", 0, nullptr},
    {1203, "SES_SIMPLE_ASSIGN 1", 1, &derivative_names[0]},
    EQ(1, 2, 3), EQ(2, 4, 5), EQ(3, 6, 7), EQ(4, 8, 9),
    EQ(5, 10, 11), EQ(6, 12, 13), EQ(7, 14, 15), EQ(8, 16, 17),
    EQ(9, 18, 19), EQ(10, 20, 21), EQ(11, 22, 23), EQ(12, 24, 25),
    EQ(13, 26, 27), EQ(14, 28, 29), EQ(15, 30, 31), EQ(16, 32, 33),
    EQ(17, 34, 35), EQ(18, 36, 37), EQ(19, 38, 39), EQ(20, 40, 41),
    EQ(21, 42, 43), EQ(22, 44, 45), EQ(23, 46, 47), EQ(24, 48, 49),
    EQ(25, 50, 51), EQ(26, 52, 53), EQ(27, 54, 55), EQ(28, 56, 57),
    EQ(29, 58, 59), EQ(30, 60, 61), EQ(31, 62, 63), EQ(32, 64, 65),
    EQ(33, 66, 67), EQ(34, 68, 69), EQ(35, 70, 71), EQ(36, 72, 73),
    EQ(37, 74, 75), EQ(38, 76, 77), EQ(39, 78, 79), EQ(40, 80, 81),
    EQ(41, 82, 83), EQ(42, 84, 85), EQ(43, 86, 87), EQ(44, 88, 89),
    EQ(45, 90, 91), EQ(46, 92, 93), EQ(47, 94, 95), EQ(48, 96, 97),
    EQ(49, 98, 99), EQ(50, 100, 101), EQ(51, 102, 103), EQ(52, 104, 105),
    EQ(53, 106, 107), EQ(54, 108, 109), EQ(55, 110, 111), EQ(56, 112, 113),
    EQ(57, 114, 115), EQ(58, 116, 117), EQ(59, 118, 119), EQ(60, 120, 121),
    EQ(61, 122, 123), EQ(62, 124, 125), EQ(63, 126, 127), EQ(64, 128, 129),
    EQ(65, 130, 131), EQ(66, 132, 133), EQ(67, 134, 135), EQ(68, 136, 137),
    EQ(69, 138, 139), EQ(70, 140, 141), EQ(71, 142, 143), EQ(72, 144, 145),
    EQ(73, 146, 147), EQ(74, 148, 149), EQ(75, 150, 151), EQ(76, 152, 153),
    EQ(77, 154, 155), EQ(78, 156, 157), EQ(79, 158, 159), EQ(80, 160, 161),
    EQ(81, 162, 163), EQ(82, 164, 165), EQ(83, 166, 167), EQ(84, 168, 169),
    EQ(85, 170, 171), EQ(86, 172, 173), EQ(87, 174, 175), EQ(88, 176, 177),
    EQ(89, 178, 179), EQ(90, 180, 181), EQ(91, 182, 183), EQ(92, 184, 185),
    EQ(93, 186, 187), EQ(94, 188, 189), EQ(95, 190, 191), EQ(96, 192, 193),
    EQ(97, 194, 195), EQ(98, 196, 197), EQ(99, 198, 199), EQ(100, 200, 201),
    EQ(101, 202, 203), EQ(102, 204, 205), EQ(103, 206, 207), EQ(104, 208, 209),
    EQ(105, 210, 211), EQ(106, 212, 213), EQ(107, 214, 215), EQ(108, 216, 217),
    EQ(109, 218, 219), EQ(110, 220, 221), EQ(111, 222, 223), EQ(112, 224, 225),
    EQ(113, 226, 227), EQ(114, 228, 229), EQ(115, 230, 231), EQ(116, 232, 233),
    EQ(117, 234, 235), EQ(118, 236, 237), EQ(119, 238, 239), EQ(120, 240, 241),
    EQ(121, 242, 243), EQ(122, 244, 245), EQ(123, 246, 247), EQ(124, 248, 249),
    EQ(125, 250, 251), EQ(126, 252, 253), EQ(127, 254, 255), EQ(128, 256, 257),
    EQ(129, 258, 259), EQ(130, 260, 261), EQ(131, 262, 263), EQ(132, 264, 265),
    EQ(133, 266, 267), EQ(134, 268, 269), EQ(135, 270, 271), EQ(136, 272, 273),
    EQ(137, 274, 275), EQ(138, 276, 277), EQ(139, 278, 279), EQ(140, 280, 281),
    EQ(141, 282, 283), EQ(142, 284, 285), EQ(143, 286, 287), EQ(144, 288, 289),
    EQ(145, 290, 291), EQ(146, 292, 293), EQ(147, 294, 295), EQ(148, 296, 297),
    EQ(149, 298, 299), EQ(150, 300, 301), EQ(151, 302, 303), EQ(152, 304, 305),
    EQ(153, 306, 307), EQ(154, 308, 309), EQ(155, 310, 311), EQ(156, 312, 313),
    EQ(157, 314, 315), EQ(158, 316, 317), EQ(159, 318, 319), EQ(160, 320, 321),
    EQ(161, 322, 323), EQ(162, 324, 325), EQ(163, 326, 327), EQ(164, 328, 329),
    EQ(165, 330, 331), EQ(166, 332, 333), EQ(167, 334, 335), EQ(168, 336, 337),
    EQ(169, 338, 339), EQ(170, 340, 341), EQ(171, 342, 343), EQ(172, 344, 345),
    EQ(173, 346, 347), EQ(174, 348, 349), EQ(175, 350, 351), EQ(176, 352, 353),
    EQ(177, 354, 355), EQ(178, 356, 357), EQ(179, 358, 359), EQ(180, 360, 361),
    EQ(181, 362, 363), EQ(182, 364, 365), EQ(183, 366, 367), EQ(184, 368, 369),
    EQ(185, 370, 371), EQ(186, 372, 373), EQ(187, 374, 375), EQ(188, 376, 377),
    EQ(189, 378, 379), EQ(190, 380, 381), EQ(191, 382, 383), EQ(192, 384, 385),
    EQ(193, 386, 387), EQ(194, 388, 389), EQ(195, 390, 391), EQ(196, 392, 393),
    EQ(197, 394, 395), EQ(198, 396, 397), EQ(199, 398, 399),
};
#undef EQ

// No profiled equation blocks.
const sim_int kvc_equationInfo_reverse_prof_index[1] = {0};

// ---------------------------------------------------------------------------
// Equations.

namespace {

// Each accessor reads kvc::localData on every call. r(i) is 1-based: r(1) is algebraics[0] and
// r(200) is algebraics[199]; any i outside 1..200 falls outside the array.
double& now() { return kvc::localData->timeValue; }
double& der() { return kvc::localData->statesDerivatives[0]; }
double& r(int i) { return kvc::localData->algebraics[i - 1]; }

// The dummy state never moves.
void derivatives() { der() = 0.0; }

// r[i] = i*time for i = 200 down to 2.
void products() {
  const double t = now();
  // The loop counts down to match the order of the equation rows. At t = 0.5 it gives r(200) = 100
  // and r(2) = 1.
  for (int i = 200; i >= 2; --i) r(i) = static_cast<double>(i) * t;
}

// r[1] = 1 * time is stored as a plain copy of time, outside the loop.
void alias() { r(1) = now(); }

// This daeOutput hook fills all 200 outputs; daeOutput2 is wired to alias() alone and only
// refreshes r[1].
void output() {
  products();
  alias();
}

// updateDependents and dae compute the derivative and r[2]..r[200], but not r[1].
void dependents() {
  derivatives();
  products();
}

void dae(int*) { dependents(); }

// res[k] checks r[k+2] for k = 0..198, that is r[2]..r[200]. res[199] requires der($dummy) = 0 and
// res[200] requires r[1] = time, for 201 entries in all.
void initialResiduals() {
  double* res = kvc::localData->initialResiduals;
  const double t = now();
  for (int k = 0; k <= 198; ++k) res[k] = r(k + 2) - static_cast<double>(k + 2) * t;
  res[199] = der();
  res[200] = r(1) - t;
}

// No help variables: nothing can change.
int noDiscreteChange() { return 0; }

// A step of the explicit methods computes every algebraic.
constexpr kvc_heldValues kHeldValues{nullptr, 0, nullptr, 0, nullptr, 0};

// Fields not assigned here, such as nParameters and nZeroCrossings, keep the value m{} gave them.
kvc_model_definition makeModel() {
  kvc_model_definition m{};
  m.heldValues = &kHeldValues;
  m.assertSource = "VariableFilter";
  m.nStates = kStates;
  m.nAlgebraic = kAlgebraics;
  m.nEquations = kEquations;
  m.nInitialResiduals = kInitialResiduals;
  // ode and odeFrozen share derivatives(), and the algebraics hook runs products().
  m.ode = derivatives;
  m.odeFrozen = derivatives;
  m.algebraics = products;
  m.aliases = alias;
  m.daeOutput = output;
  m.daeOutput2 = alias;
  m.dae = dae;
  m.updateDependents = dependents;
  // Always reports that no discrete variable changed.
  m.checkForDiscreteVarChanges = noDiscreteChange;
  m.initialResidual = initialResiduals;
  return m;
}

}  // namespace

// This is the exported model description, built once by makeModel.
const kvc_model_definition kvc_model = makeModel();
