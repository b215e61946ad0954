/*
 * Applies the conjugate-gradient step that follows alpha in one pass: it updates x and the
 * residual and forms both sums of the new residual, with packets in the order Eigen's own
 * reductions use. Vectors that Eigen would not vectorise, or that are shorter than two packets,
 * take the plain Eigen expressions instead. Longer vectors go through ResidualStep packet by
 * packet, feeding two accumulators in turn. These are then reduced across lanes, and the leftover
 * elements are added one at a time.
 */
#include "cg_passes.h"

namespace {

namespace ei = Eigen::internal;
using Packet = ei::packet_traits<float>::type;
constexpr Eigen::Index kLanes = ei::packet_traits<float>::size;
// False when floats have no multi-lane packet type; then only the Eigen-expression path runs.
constexpr bool kPackets = ei::packet_traits<float>::Vectorizable && kLanes > 1;

// The updates of the packet at i, with the terms of the two sums.
struct ResidualStep {
    const float* product;
    const float* inverse;
    const float* direction;
    float* residual;
    float* x;
    Packet alpha;

    // Stores the new x and residual at i. The second term multiplies inverse by r before
    // multiplying by r, as cwiseProduct then dot do.
    void operator()(Eigen::Index i, Packet* norm, Packet* preconditioned) const {
        ei::pstoreu(x + i, ei::padd(ei::ploadu<Packet>(x + i), ei::pmul(alpha, ei::ploadu<Packet>(direction + i))));
        const Packet r = ei::psub(ei::ploadu<Packet>(residual + i),
                                  ei::pmul(alpha, ei::ploadu<Packet>(product + i)));
        ei::pstoreu(residual + i, r);
        *norm = ei::pmul(r, r);
        *preconditioned = ei::pmul(r, ei::pmul(ei::ploadu<Packet>(inverse + i), r));
    }
};

}  // namespace

float UpdateResidual(float alpha, const Eigen::VectorXf& p, const Eigen::VectorXf& product,
                     const Eigen::VectorXf& inverse, Eigen::VectorXf& x, Eigen::VectorXf& residual,
                     float* preconditioned) {
    const Eigen::Index n = residual.size();
    // Two whole packets are needed because the first two steps seed the two accumulators.
    if (!kPackets || n < 2 * kLanes) {
        x += alpha * p;
        residual -= alpha * product;
        *preconditioned = residual.dot(inverse.cwiseProduct(residual));
        return residual.squaredNorm();
    }
    const ResidualStep step{product.data(), inverse.data(), p.data(), residual.data(), x.data(),
                            ei::pset1<Packet>(alpha)};
    // With n = 21 and four lanes: whole = 20 and pairs = 16. The loop takes the packets at 8 and
    // 12, the packet at 16 is added after the accumulators combine, and element 20 is handled by
    // the scalar tail.
    const Eigen::Index whole = n / kLanes * kLanes;
    const Eigen::Index pairs = n / (2 * kLanes) * (2 * kLanes);
    Packet norm0, pre0, norm1, pre1, norm, pre;
    step(0, &norm0, &pre0);
    step(kLanes, &norm1, &pre1);
    for (Eigen::Index i = 2 * kLanes; i < pairs; i += 2 * kLanes) {
        step(i, &norm, &pre);
        norm0 = ei::padd(norm0, norm);
        pre0 = ei::padd(pre0, pre);
        step(i + kLanes, &norm, &pre);
        norm1 = ei::padd(norm1, norm);
        pre1 = ei::padd(pre1, pre);
    }
    norm0 = ei::padd(norm0, norm1);
    pre0 = ei::padd(pre0, pre1);
    if (whole > pairs) {
        step(pairs, &norm, &pre);
        norm0 = ei::padd(norm0, norm);
        pre0 = ei::padd(pre0, pre);
    }
    float normSum = ei::predux(norm0);
    float preSum = ei::predux(pre0);
    const float* ps = p.data();
    float* xs = x.data();
    const float* ap = product.data();
    const float* inv = inverse.data();
    float* r = residual.data();
    for (Eigen::Index i = whole; i < n; ++i) {
        xs[i] = xs[i] + alpha * ps[i];
        r[i] = r[i] - alpha * ap[i];
        normSum = normSum + r[i] * r[i];
        preSum = preSum + r[i] * (inv[i] * r[i]);
    }
    *preconditioned = preSum;
    return normSum;
}
