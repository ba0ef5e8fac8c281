// Dense and banded LU factorisation and solve.
//
// Reference values are hand-computed eliminations or known solutions x from
// which the right-hand side is formed; tolerances are multiples of the
// rounding a backward-stable elimination of that size can produce.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "linpack.h"

namespace {

using Matrix = std::vector<double>;  // column-major

// Dense copy of a row-major literal into a column-major array with leading
// dimension ld (padding rows hold a marker value).
const double kPad = -777.0;
Matrix column_major(const std::vector<std::vector<double>>& rows, sim_int ld) {
  sim_int n = static_cast<sim_int>(rows.size());
  Matrix a(static_cast<size_t>(ld) * n, kPad);
  for (sim_int i = 0; i < n; ++i)
    for (sim_int j = 0; j < n; ++j) a[j * ld + i] = rows[i][j];
  return a;
}

// Band storage (2*ml + mu + 1 rows plus `extra` padding rows) of a dense
// row-major matrix whose entries outside the band are zero.
Matrix band_storage(const std::vector<std::vector<double>>& rows, sim_int ml, sim_int mu,
                    sim_int extra = 0) {
  sim_int n = static_cast<sim_int>(rows.size());
  sim_int ld = 2 * ml + mu + 1 + extra;
  sim_int m = ml + mu + 1;
  Matrix abd(static_cast<size_t>(ld) * n, kPad);
  for (sim_int j = 1; j <= n; ++j)
    for (sim_int i = std::max(1, j - mu); i <= std::min(n, j + ml); ++i)
      abd[(j - 1) * ld + (i - j + m - 1)] = rows[i - 1][j - 1];
  return abd;
}

std::vector<double> multiply(const std::vector<std::vector<double>>& rows,
                             const std::vector<double>& x, bool transposed) {
  size_t n = rows.size();
  std::vector<double> b(n, 0.0);
  for (size_t i = 0; i < n; ++i)
    for (size_t j = 0; j < n; ++j) b[i] += (transposed ? rows[j][i] : rows[i][j]) * x[j];
  return b;
}

double max_diff(const std::vector<double>& a, const std::vector<double>& b) {
  double d = 0.0;
  for (size_t i = 0; i < a.size(); ++i) d = std::max(d, std::fabs(a[i] - b[i]));
  return d;
}

std::vector<std::vector<double>> random_band(sim_int n, sim_int ml, sim_int mu, unsigned seed,
                                             double diagonal_scale) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  std::vector<std::vector<double>> a(n, std::vector<double>(n, 0.0));
  for (sim_int i = 0; i < n; ++i)
    for (sim_int j = std::max(0, i - ml); j <= std::min(n - 1, i + mu); ++j)
      a[i][j] = (i == j ? diagonal_scale : 1.0) * u(gen);
  return a;
}

// --------------------------------------------------------------------------
// Hand-computed elimination of
//   A = [ 2  1  1 ]
//       [ 4 -6  0 ]
//       [-2  7  2 ]
// Step 1 pivots on row 2 (|4| largest), multipliers 1/2 and -1/2 are stored
// negated; step 2 has a tie |4| = |4| and keeps row 2. U = [4 -6 0; 0 4 1;
// 0 0 1], det A = -16.
TEST(Dgefa, HandComputedFactorsPivotsAndSignReversedMultipliers) {
  sim_int n = 3, lda = 3, info = -1;
  Matrix a = column_major({{2, 1, 1}, {4, -6, 0}, {-2, 7, 2}}, lda);
  std::vector<sim_int> ipvt(3, 0);
  dgefa_(a.data(), &lda, &n, ipvt.data(), &info);
  EXPECT_EQ(info, 0);
  EXPECT_EQ(ipvt, (std::vector<sim_int>{2, 2, 3}));
  // Column-major: column 1 (4, -1/2, 1/2), column 2 (-6, 4, -1), column 3 (0, 1, 1).
  const Matrix expected = {4, -0.5, 0.5, -6, 4, -1, 0, 1, 1};
  for (size_t i = 0; i < expected.size(); ++i) EXPECT_DOUBLE_EQ(a[i], expected[i]) << i;
}

struct DenseCase {
  const char* name;
  std::vector<std::vector<double>> a;
  sim_int lda_extra;                // leading dimension beyond N (padding rows)
  sim_int info;                     // expected INFO
  std::vector<sim_int> ipvt;        // expected pivots (empty: not checked)
  std::vector<double> x;            // known solution (empty: no solve)
};

class DenseTable : public ::testing::TestWithParam<DenseCase> {};

TEST_P(DenseTable, FactorSolveAndTransposedSolve) {
  const DenseCase& c = GetParam();
  sim_int n = static_cast<sim_int>(c.a.size());
  sim_int lda = n + c.lda_extra;
  Matrix a = column_major(c.a, lda);
  std::vector<sim_int> ipvt(n, 0);
  sim_int info = -1;
  dgefa_(a.data(), &lda, &n, ipvt.data(), &info);
  EXPECT_EQ(info, c.info);
  if (!c.ipvt.empty()) {
    EXPECT_EQ(ipvt, c.ipvt);
  }
  // Padding rows below N are never touched.
  for (sim_int j = 0; j < n; ++j)
    for (sim_int i = n; i < lda; ++i) EXPECT_EQ(a[j * lda + i], kPad);
  if (c.x.empty()) return;
  // Right-hand sides from known solutions; entries are small integers, so the
  // products are exact and the only error is the elimination's rounding.
  for (sim_int job : {0, 1}) {
    std::vector<double> b = multiply(c.a, c.x, job != 0);
    dgesl_(a.data(), &lda, &n, ipvt.data(), b.data(), &job);
    EXPECT_LT(max_diff(b, c.x), 1e-13) << "job " << job;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DenseTable,
    ::testing::Values(
        // N = 1: only the zero test of A(1,1); the solve divides.
        DenseCase{"n1", {{4.0}}, 0, 0, {1}, {0.5}},
        DenseCase{"n1_zero", {{0.0}}, 0, 1, {1}, {}},
        // Equal magnitudes 3 and -3 in column 1: the upper row is the pivot.
        DenseCase{"tie_keeps_upper", {{3, 1}, {-3, 2}}, 0, 0, {1, 2}, {1, -2}},
        // A strictly larger magnitude lower down is taken.
        DenseCase{"larger_below", {{1, 1}, {-3, 2}}, 0, 0, {2, 2}, {2, 5}},
        // Rank one: step 2 has an all-zero column, and A(3,3) of the factor is
        // zero too; INFO reports the last zero pivot, 3.
        DenseCase{"zero_pivots_2_and_3", {{1, 1, 1}, {1, 1, 1}, {1, 1, 1}}, 0, 3, {1, 2, 3}, {}},
        // Zero pivot at step 2 only: INFO = 2 although the last pivot is 1.
        DenseCase{"zero_pivot_2_only", {{1, 1, 0}, {1, 1, 0}, {0, 0, 1}}, 0, 2, {1, 2, 3}, {}},
        // Permutation matrix: pivots at every step, exact solution.
        DenseCase{"permutation",
                  {{0, 0, 1, 0}, {1, 0, 0, 0}, {0, 0, 0, 1}, {0, 1, 0, 0}},
                  0, 0, {2, 4, 4, 4}, {1, -2, 3, -4}},
        // Leading dimension larger than N.
        DenseCase{"lda_padding", {{2, 1, 1}, {4, -6, 0}, {-2, 7, 2}}, 2, 0, {2, 2, 3}, {1, 2, 3}}),
    [](const ::testing::TestParamInfo<DenseCase>& i) { return std::string(i.param.name); });

// A random matrix of order 40: the residual of both solves stays at the
// rounding level of partial pivoting (backward error of order N*eps).
TEST(Dgesl, RandomSystemBackwardError) {
  sim_int n = 40, lda = 40, info = -1;
  std::mt19937 gen(7);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  std::vector<std::vector<double>> rows(n, std::vector<double>(n));
  for (auto& r : rows)
    for (double& v : r) v = u(gen);
  Matrix a = column_major(rows, lda);
  std::vector<sim_int> ipvt(n);
  dgefa_(a.data(), &lda, &n, ipvt.data(), &info);
  ASSERT_EQ(info, 0);
  for (sim_int job : {0, 1}) {
    std::vector<double> b(n);
    for (double& v : b) v = u(gen);
    std::vector<double> x = b;
    dgesl_(a.data(), &lda, &n, ipvt.data(), x.data(), &job);
    std::vector<double> r = multiply(rows, x, job != 0);
    double xnorm = 0.0;
    for (double v : x) xnorm = std::max(xnorm, std::fabs(v));
    // |A x - b| <= c * N * eps * |A| |x| with |A|_inf <= N.
    EXPECT_LT(max_diff(r, b), 100.0 * n * 2.2e-16 * n * xnorm) << "job " << job;
  }
}

// --------------------------------------------------------------------------
// Band routines against the dense ones: the band holds every non-zero of the
// matrix, so partial pivoting picks the same rows and the solutions agree to
// rounding; the solutions also solve the system to rounding.
struct BandCase {
  const char* name;
  sim_int n, ml, mu;
  double diagonal_scale;  // small values force row exchanges and fill-in
  sim_int ld_extra;
  unsigned seed;
};

class BandTable : public ::testing::TestWithParam<BandCase> {};

TEST_P(BandTable, BandEqualsDense) {
  const BandCase& c = GetParam();
  sim_int n = c.n, ml = c.ml, mu = c.mu;
  auto rows = random_band(n, ml, mu, c.seed, c.diagonal_scale);

  sim_int lda = n, info_dense = -1;
  Matrix a = column_major(rows, lda);
  std::vector<sim_int> ipvt_dense(n);
  dgefa_(a.data(), &lda, &n, ipvt_dense.data(), &info_dense);

  sim_int ldb = 2 * ml + mu + 1 + c.ld_extra, info_band = -1;
  Matrix abd = band_storage(rows, ml, mu, c.ld_extra);
  std::vector<sim_int> ipvt_band(n);
  dgbfa_(abd.data(), &ldb, &n, &ml, &mu, ipvt_band.data(), &info_band);

  ASSERT_EQ(info_dense, 0);
  EXPECT_EQ(info_band, 0);
  EXPECT_EQ(ipvt_band, ipvt_dense);
  // Padding rows below 2*ML + MU + 1 are never touched.
  for (sim_int j = 0; j < n; ++j)
    for (sim_int i = 2 * ml + mu + 1; i < ldb; ++i) EXPECT_EQ(abd[j * ldb + i], kPad);

  std::vector<double> x(n);
  for (sim_int i = 0; i < n; ++i) x[i] = 1.0 + i % 5 - 0.25 * i;
  for (sim_int job : {0, 1}) {
    const std::vector<double> b = multiply(rows, x, job != 0);
    std::vector<double> xd = b, xb = b;
    dgesl_(a.data(), &lda, &n, ipvt_dense.data(), xd.data(), &job);
    dgbsl_(abd.data(), &ldb, &n, &ml, &mu, ipvt_band.data(), xb.data(), &job);
    double xnorm = 0.0;
    for (double v : xb) xnorm = std::max(xnorm, std::fabs(v));
    EXPECT_LT(max_diff(xb, xd), 1e-12 * xnorm) << "job " << job;
    // Some cases are badly conditioned on purpose (small diagonals), so the
    // solution is judged by its residual: backward stability bounds it by a
    // small multiple of N * eps * |A| |x|, with |A| <= ML + MU + 1.
    std::vector<double> r = multiply(rows, xb, job != 0);
    EXPECT_LT(max_diff(r, b), 100.0 * n * 2.2e-16 * (ml + mu + 1) * xnorm) << "job " << job;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BandTable,
    ::testing::Values(BandCase{"tridiagonal", 12, 1, 1, 4.0, 0, 1},
                      BandCase{"tridiagonal_pivoting", 12, 1, 1, 0.01, 0, 2},
                      BandCase{"wide_lower", 15, 3, 1, 0.05, 0, 3},
                      BandCase{"wide_upper", 15, 1, 3, 0.05, 0, 4},
                      BandCase{"lower_only", 9, 2, 0, 0.05, 0, 5},
                      BandCase{"upper_only", 9, 0, 2, 0.05, 0, 6},
                      BandCase{"band_wider_than_n", 4, 3, 3, 0.05, 0, 7},
                      BandCase{"n1", 1, 0, 0, 1.0, 0, 8},
                      BandCase{"ld_padding", 10, 2, 2, 0.05, 3, 9},
                      // Vectors long enough for the BLAS routines, alone and
                      // mixed with short ones.
                      BandCase{"wide_band", 40, 9, 8, 0.05, 0, 10},
                      BandCase{"short_lower_long_upper", 30, 2, 9, 0.05, 0, 11},
                      BandCase{"long_lower_short_upper", 30, 9, 1, 0.05, 0, 12}),
    [](const ::testing::TestParamInfo<BandCase>& i) { return std::string(i.param.name); });

// A 6x6 system (every vector short) and the same system as the leading
// block of a 14x14 block-diagonal matrix with an identity block (vectors
// long enough for BLAS): the zero rows below the block never win a pivot
// search and only ever add zero, so pivots and solutions are identical.
TEST(Dgesl, SmallAndEmbeddedSystemsGiveIdenticalSolutions) {
  const sim_int small = 6, big = 14;
  auto block = random_band(small, small - 1, small - 1, 21, 0.05);
  std::vector<std::vector<double>> rows(big, std::vector<double>(big, 0.0));
  for (sim_int i = 0; i < big; ++i)
    for (sim_int j = 0; j < big; ++j)
      rows[i][j] = i < small && j < small ? block[i][j] : (i == j ? 1.0 : 0.0);
  std::vector<double> x(small);
  for (sim_int i = 0; i < small; ++i) x[i] = 1.5 - 0.75 * i;
  const std::vector<double> rhs = multiply(block, x, false);
  std::vector<double> solution[2];
  std::vector<sim_int> pivots[2];
  for (int v = 0; v < 2; ++v) {
    sim_int n = v == 0 ? small : big, lda = n, info = -1, job = 0;
    Matrix a = column_major(v == 0 ? block : rows, lda);
    pivots[v].resize(n);
    dgefa_(a.data(), &lda, &n, pivots[v].data(), &info);
    ASSERT_EQ(info, 0);
    std::vector<double> b(n, 0.0);
    std::copy(rhs.begin(), rhs.end(), b.begin());
    dgesl_(a.data(), &lda, &n, pivots[v].data(), b.data(), &job);
    solution[v] = b;
  }
  for (sim_int i = 0; i < small; ++i) {
    EXPECT_EQ(pivots[0][i], pivots[1][i]) << i;
    EXPECT_EQ(solution[0][i], solution[1][i]) << i;
  }
  for (sim_int i = small; i < big; ++i) EXPECT_EQ(solution[1][i], 0.0) << i;
  EXPECT_LT(max_diff(solution[0], x), 1e-12);
}

// Zero diagonals added to the stored band change nothing: the extra
// elements only ever add zero. A band matrix stored with its own MU (every
// solve vector short, the sweeps kept in registers) and with MU = 9 (upper
// vectors long, BLAS) gives the same pivots and exactly the same solutions.
TEST(Dgbsl, NarrowAndPaddedBandGiveIdenticalSolutions) {
  struct Narrow {
    sim_int n, ml, mu;
    unsigned seed;
  };
  for (const Narrow& c : {Narrow{25, 1, 1, 13}, Narrow{30, 2, 2, 14}, Narrow{20, 3, 1, 15},
                          Narrow{9, 2, 5, 16}}) {
    SCOPED_TRACE(c.seed);
    const sim_int n = c.n, ml = c.ml;
    auto rows = random_band(n, ml, c.mu, c.seed, 0.02);  // small diagonal: row exchanges
    std::vector<double> x(n);
    for (sim_int i = 0; i < n; ++i) x[i] = 0.5 + i % 7 - 0.125 * i;
    std::vector<double> solutions[2][2];
    std::vector<sim_int> pivots[2];
    const sim_int mus[2] = {c.mu, 9};
    for (int v = 0; v < 2; ++v) {
      sim_int mu = mus[v], ld = 2 * ml + mu + 1, info = -1, nn = n, mlv = ml;
      Matrix abd = band_storage(rows, ml, mu);
      pivots[v].resize(n);
      dgbfa_(abd.data(), &ld, &nn, &mlv, &mu, pivots[v].data(), &info);
      ASSERT_EQ(info, 0);
      for (sim_int job : {0, 1}) {
        std::vector<double> b = multiply(rows, x, job != 0);
        dgbsl_(abd.data(), &ld, &nn, &mlv, &mu, pivots[v].data(), b.data(), &job);
        solutions[v][job] = b;
      }
    }
    EXPECT_EQ(pivots[0], pivots[1]);
    EXPECT_EQ(solutions[0][0], solutions[1][0]);
    EXPECT_EQ(solutions[0][1], solutions[1][1]);
    EXPECT_LT(max_diff(solutions[0][0], x), 1e-8);
  }
}

// ML = MU = 0: factorisation is the zero test of each diagonal element (INFO
// the last zero), and the solve is element-wise division.
TEST(Dgbfa, DiagonalBand) {
  sim_int n = 4, ml = 0, mu = 0, lda = 1, info = -1;
  Matrix abd = {2.0, -4.0, 0.5, 8.0};
  std::vector<sim_int> ipvt(n);
  dgbfa_(abd.data(), &lda, &n, &ml, &mu, ipvt.data(), &info);
  EXPECT_EQ(info, 0);
  EXPECT_EQ(ipvt, (std::vector<sim_int>{1, 2, 3, 4}));
  for (sim_int job : {0, 1}) {
    std::vector<double> b = {1.0, 1.0, 1.0, 1.0};
    dgbsl_(abd.data(), &lda, &n, &ml, &mu, ipvt.data(), b.data(), &job);
    EXPECT_EQ(b, (std::vector<double>{0.5, -0.25, 2.0, 0.125}));
  }
  Matrix zeros = {0.0, 1.0, 0.0, 1.0};
  dgbfa_(zeros.data(), &lda, &n, &ml, &mu, ipvt.data(), &info);
  EXPECT_EQ(info, 3);
}

// Zero pivots in the band routine: tridiagonal with a zero 2x2 block
// structure. Rows 1 and 2 are equal in the first two columns, so step 2 has
// no non-zero pivot candidate; INFO matches the dense routine.
TEST(Dgbfa, ZeroPivotMatchesDense) {
  std::vector<std::vector<double>> rows = {
      {1, 1, 0, 0}, {1, 1, 0, 0}, {0, 0, 2, 1}, {0, 0, 1, 2}};
  sim_int n = 4, ml = 1, mu = 1, ldb = 4, lda = 4, info_band = -1, info_dense = -1;
  Matrix abd = band_storage(rows, ml, mu);
  Matrix a = column_major(rows, lda);
  std::vector<sim_int> pb(n), pd(n);
  dgbfa_(abd.data(), &ldb, &n, &ml, &mu, pb.data(), &info_band);
  dgefa_(a.data(), &lda, &n, pd.data(), &info_dense);
  EXPECT_EQ(info_dense, 2);
  EXPECT_EQ(info_band, 2);
  EXPECT_EQ(pb, pd);
}

}  // namespace
