#include "cpu/core_full.h"

#include "cpu/core_run.h"

namespace {

// Makes a frame the innermost one for the lifetime of a run call, also when a fatal error
// unwinds through it.
class InnermostFrame {
public:
	explicit InnermostFrame(FullCoreFrame* frame) : outer_(FullCoreFetch::frame) { FullCoreFetch::frame = frame; }
	~InnermostFrame() { FullCoreFetch::frame = outer_; }
	InnermostFrame(const InnermostFrame&) = delete;
	InnermostFrame& operator=(const InnermostFrame&) = delete;

private:
	FullCoreFrame* outer_;
};

}  // namespace

int CPU_FullCoreRun() {
	FullCoreFrame frame;
	InnermostFrame innermost(&frame);
	return cpucore::CoreRun<FullCoreFetch>();
}

void CPU_FullCoreInit() {}
