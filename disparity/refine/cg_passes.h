// The vector passes of the bilateral solver's conjugate-gradient iteration,
// fused: each gives the bits of the Eigen expressions named below, sums
// included, with fewer passes over the vectors.
//
// Eigen sums a vector of packets with two packet accumulators taking the
// packets in turn (the last one of an odd count added after the two are
// combined), then adds the packet's lanes and the elements past the last
// whole packet one by one. The fused passes form their sums in that order,
// with Eigen's own packet operations, so that the packet and scalar parts of
// each element are also rounded (and on NEON flushed) as Eigen's are. Where
// Eigen does not vectorise floats, or the vectors are shorter than two
// packets, they evaluate the Eigen expressions themselves.
#ifndef DISPARITY_REFINE_CG_PASSES_H
#define DISPARITY_REFINE_CG_PASSES_H

#include <Eigen/Core>

// residual -= alpha * product; returns residual.squaredNorm() and sets
// *preconditioned to residual.dot(inverse.cwiseProduct(residual)), both of
// the new residual. All four vectors have the same size.
float UpdateResidual(float alpha, const Eigen::VectorXf& product, const Eigen::VectorXf& inverse,
                     Eigen::VectorXf& residual, float* preconditioned);

// x += alpha * p; p = inverse.cwiseProduct(residual) + beta * p.
void UpdateSolution(float alpha, float beta, const Eigen::VectorXf& inverse, const Eigen::VectorXf& residual,
                    Eigen::VectorXf& x, Eigen::VectorXf& p);

#endif
