#include "cg_passes.h"

namespace {

namespace ei = Eigen::internal;
using Packet = ei::packet_traits<float>::type;
constexpr Eigen::Index kLanes = ei::packet_traits<float>::size;
constexpr bool kPackets = ei::packet_traits<float>::Vectorizable && kLanes > 1;

// The residual update of the packet at i, with the terms of the two sums.
struct ResidualStep {
    const float* product;
    const float* inverse;
    float* residual;
    Packet alpha;

    void operator()(Eigen::Index i, Packet* norm, Packet* preconditioned) const {
        const Packet r = ei::psub(ei::ploadu<Packet>(residual + i),
                                  ei::pmul(alpha, ei::ploadu<Packet>(product + i)));
        ei::pstoreu(residual + i, r);
        *norm = ei::pmul(r, r);
        *preconditioned = ei::pmul(r, ei::pmul(ei::ploadu<Packet>(inverse + i), r));
    }
};

}  // namespace

float UpdateResidual(float alpha, const Eigen::VectorXf& product, const Eigen::VectorXf& inverse,
                     Eigen::VectorXf& residual, float* preconditioned) {
    const Eigen::Index n = residual.size();
    if (!kPackets || n < 2 * kLanes) {
        residual -= alpha * product;
        *preconditioned = residual.dot(inverse.cwiseProduct(residual));
        return residual.squaredNorm();
    }
    const ResidualStep step{product.data(), inverse.data(), residual.data(), ei::pset1<Packet>(alpha)};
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
    const float* ap = product.data();
    const float* inv = inverse.data();
    float* r = residual.data();
    for (Eigen::Index i = whole; i < n; ++i) {
        r[i] = r[i] - alpha * ap[i];
        normSum = normSum + r[i] * r[i];
        preSum = preSum + r[i] * (inv[i] * r[i]);
    }
    *preconditioned = preSum;
    return normSum;
}

void UpdateSolution(float alpha, float beta, const Eigen::VectorXf& inverse, const Eigen::VectorXf& residual,
                    Eigen::VectorXf& x, Eigen::VectorXf& p) {
    const Eigen::Index n = p.size();
    if (!kPackets || n < 2 * kLanes) {
        x += alpha * p;
        p = inverse.cwiseProduct(residual) + beta * p;
        return;
    }
    const float* inv = inverse.data();
    const float* r = residual.data();
    float* xs = x.data();
    float* ps = p.data();
    const Packet a = ei::pset1<Packet>(alpha);
    const Packet b = ei::pset1<Packet>(beta);
    const Eigen::Index whole = n / kLanes * kLanes;
    for (Eigen::Index i = 0; i < whole; i += kLanes) {
        const Packet old = ei::ploadu<Packet>(ps + i);
        ei::pstoreu(xs + i, ei::padd(ei::ploadu<Packet>(xs + i), ei::pmul(a, old)));
        ei::pstoreu(ps + i, ei::padd(ei::pmul(ei::ploadu<Packet>(inv + i), ei::ploadu<Packet>(r + i)), ei::pmul(b, old)));
    }
    for (Eigen::Index i = whole; i < n; ++i) {
        xs[i] = xs[i] + alpha * ps[i];
        ps[i] = inv[i] * r[i] + beta * ps[i];
    }
}
