// The filters of the block loop in the lanes of a vector: the detector's three bands and the
// air shelf, each lane a second-order filter of its own, reading and writing the state that the
// framework's filter objects keep (see DspStateAccess.h).
//
// Part of the block loop's vector code (see Kernel.h): no include guard, no includes.

// Second-order filters side by side, each lane its own filter with its own coefficients: the
// arithmetic of Filter::processSample for a second-order set, on lanes.
template <typename V> class SecondOrderLanes
{
public:
    void load(int lane, Filter& filter) noexcept
    {
        const float* state = dsp_state_access::secondOrderState(filter);
        const float* c = filter.coefficients->getRawCoefficients();
        jassert(filter.coefficients->getFilterOrder() == 2);

        b0[lane] = c[0];
        b1[lane] = c[1];
        b2[lane] = c[2];
        a1[lane] = c[3];
        a2[lane] = c[4];
        s0[lane] = state[0];
        s1[lane] = state[1];
    }

    void store(int lane, Filter& filter) const noexcept
    {
        float* state = dsp_state_access::secondOrderState(filter);
        state[0] = s0[lane];
        state[1] = s1[lane];
    }

    V process(V x) noexcept
    {
        const V out = (b0 * x) + s0;
        s0 = ((b1 * x) - (a1 * out)) + s1;
        s1 = (b2 * x) - (a2 * out);
        return out;
    }

    // The same arithmetic for one lane alone.
    float processLane(int lane, float x) noexcept
    {
        const float out = (b0[lane] * x) + s0[lane];
        s0[lane] = ((b1[lane] * x) - (a1[lane] * out)) + s1[lane];
        s1[lane] = (b2[lane] * x) - (a2[lane] * out);
        return out;
    }

    // Takes back the state of the lanes in `keep` from `saved`: lanes that had nothing to
    // process in a pass leave it as they entered it.
    void keepLanes(const SecondOrderLanes& saved, MaskOf<V> keep) noexcept
    {
        s0 = select(keep, saved.s0, s0);
        s1 = select(keep, saved.s1, s1);
    }

private:
    V b0{}, b1{}, b2{}, a1{}, a2{};
    V s0{}, s1{};
};
