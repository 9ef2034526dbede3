# make run   install what is missing, build, register the control, start the viewer
# make test  install what is missing, build with ASan and UBSan, run every test
# make bench release build, benchmarks, results as JSON under build/bench/

SHELL := /bin/bash
JOBS ?= $(shell nproc)
RELEASE := build/release
TESTING := build/test
export LSAN_OPTIONS := suppressions=$(CURDIR)/tests/lsan.supp:print_suppressions=0
export ASAN_OPTIONS := detect_odr_violation=0

.PHONY: all deps release run test bench clean

all: release

deps:
	@scripts/install-deps

$(RELEASE)/build.ninja:
	cmake -S . -B $(RELEASE) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo

release: deps $(RELEASE)/build.ninja
	cmake --build $(RELEASE) -j $(JOBS)

run: release
	@scripts/run-viewer $(RELEASE)

$(TESTING)/build.ninja:
	cmake -S . -B $(TESTING) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DPROBIX_SANITIZE=ON \
	  -DPROBIX_BENCH=OFF

test: deps $(TESTING)/build.ninja
	cmake --build $(TESTING) -j $(JOBS)
	cd $(TESTING) && ctest --output-on-failure -j $(JOBS) --timeout 300

bench: release
	@mkdir -p build/bench
	@for b in $(RELEASE)/bench/bench_*; do \
	  name=$$(basename $$b); echo "== $$name"; \
	  $$b --benchmark_out=build/bench/$$name.json --benchmark_out_format=json || exit 1; \
	done
	@echo "== whole processes"; bench/processes $(RELEASE)

clean:
	rm -rf build
