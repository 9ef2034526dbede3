# make run   install what is missing, build, register the control, start the viewer
# make test  install what is missing, build with ASan and UBSan, run every test; compile build/dist
# make bench release build, benchmarks, results as JSON under build/bench/
# make dist  a packager's Release build (-O3, warnings not errors)
# make package  the Debian package of the Release build, under build/dist/
# make fuzz  clang build of the fuzz targets, each run FUZZ_SECONDS (default 60) from its corpus

SHELL := /bin/bash
JOBS ?= $(shell nproc)
RELEASE := build/release
TESTING := build/test
DIST := build/dist
FUZZING := build/fuzz
FUZZ_SECONDS ?= 60
export LSAN_OPTIONS := suppressions=$(CURDIR)/tests/lsan.supp:print_suppressions=0
export ASAN_OPTIONS := detect_odr_violation=0

.PHONY: all deps release run test dist package bench fuzz fuzz-build clean

all: release

deps:
	@scripts/install-deps

$(RELEASE)/build.ninja:
	cmake -S . -B $(RELEASE) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPROBIX_INSTALL=OFF

release: deps $(RELEASE)/build.ninja
	cmake --build $(RELEASE) -j $(JOBS)

run: release
	@scripts/run-viewer $(RELEASE)

$(TESTING)/build.ninja:
	cmake -S . -B $(TESTING) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DPROBIX_SANITIZE=ON \
	  -DPROBIX_BENCH=OFF -DPROBIX_INSTALL=OFF

# CI compiles the Release configuration too, so that it cannot stop building unnoticed.
test: deps $(TESTING)/build.ninja dist
	cmake --build $(TESTING) -j $(JOBS)
	cd $(TESTING) && ctest --output-on-failure -j $(JOBS) --timeout 300
	@# Every fuzz target still builds and survives a short run.
	$(MAKE) fuzz FUZZ_SECONDS=10

$(FUZZING)/build.ninja:
	CC=clang CXX=clang++ cmake -S . -B $(FUZZING) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DPROBIX_FUZZ=ON -DPROBIX_BENCH=OFF -DPROBIX_INSTALL=OFF

fuzz-build: deps $(FUZZING)/build.ninja
	cmake --build $(FUZZING) -j $(JOBS) --target fuzz-targets

fuzz: fuzz-build
	@scripts/run-fuzz $(FUZZING) $(FUZZ_SECONDS)

$(DIST)/build.ninja:
	cmake -S . -B $(DIST) -G Ninja -DCMAKE_BUILD_TYPE=Release -DPROBIX_BENCH=OFF

dist: deps $(DIST)/build.ninja
	cmake --build $(DIST) -j $(JOBS)

package: dist
	cmake --build $(DIST) --target package

bench: release
	@mkdir -p build/bench
	@for b in $(RELEASE)/bench/bench_*; do \
	  name=$$(basename $$b); echo "== $$name"; \
	  $$b --benchmark_out=build/bench/$$name.json --benchmark_out_format=json || exit 1; \
	done
	@echo "== bench_python"; /usr/bin/python3 bench/python/bench_client.py $(RELEASE) build/bench/bench_python.json
	@echo "== whole processes"; bench/processes $(RELEASE)
	@echo "== the exporter under a password flood, beside node_exporter"; bench/exporter_flood $(RELEASE)

clean:
	rm -rf build
