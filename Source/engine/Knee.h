// The soft knee's reduction in dB for an overshoot within it (0 to kneeWidthDb): the ratio
// rises as 1 + 19 (o / 3)^2, from 1:1 at the threshold to 20:1 at the top of the knee. For a
// float, a double or a vector of floats, lane by lane.
//
// A part of Curves.h, which includes it into gain_curves. No include guard, on purpose: the
// block loop includes it again into each instruction set's namespace, so that vectors of eight
// floats are only ever handled by code built for them (see engine/BlockLoop.cpp).
template <typename T> T kneeReductionDb(T overshootDb) noexcept
{
    const T u = overshootDb / gain_curves::kneeWidthDb;
    const T ratio = 1.0f + 19.0f * u * u;
    return overshootDb * (1.0f - 1.0f / ratio);
}
