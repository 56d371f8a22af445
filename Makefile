# camrescue: the two set-up commands are `make demo` and `make test`.
BUILD      ?= build
ASAN_BUILD ?= build-asan
JOBS       ?= $(shell nproc)
FUZZ_SECONDS ?= 20

.PHONY: all deps build demo test sanitize fuzz install clean bench screenshots package

all: build

deps:
	bash scripts/install-deps

$(BUILD)/CMakeCache.txt:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo

build: $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS)

test: deps build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)
	bash scripts/package-test.sh $(BUILD)

# camrescue_VERSION_amd64.deb from debian/ (dpkg-buildpackage) in $(BUILD)/package,
# checked with lintian.
package: deps
	bash scripts/package-test.sh $(BUILD) --build-only

# Only what the demo runs: the programs, the catalogue library and its data,
# the media module (make test builds the tests).
DEMO_TARGETS = camrescue-cli camrescue sigcat sigcat-catalogue camrescue_catalogue camrescue_data camrescue_media

demo: deps $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS) --target $(DEMO_TARGETS)
	bash scripts/demo.sh $(BUILD)

# AddressSanitizer + UndefinedBehaviorSanitizer build with clang, running every
# test and a bounded run of each fuzz target.
sanitize: deps
	CC=clang CXX=clang++ cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=Debug \
	  -DCAMRESCUE_SANITIZE=ON -DCAMRESCUE_FUZZ=ON -DCAMRESCUE_GUI=OFF -DCAMRESCUE_BENCH=OFF
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	cd $(ASAN_BUILD) && ASAN_OPTIONS=detect_leaks=1 LSAN_OPTIONS=use_tls=0:suppressions=$(CURDIR)/tests/lsan.supp \
	  UBSAN_OPTIONS=print_stacktrace=1 ctest --output-on-failure -j $(JOBS)
	bash scripts/run-fuzzers.sh $(ASAN_BUILD) $(FUZZ_SECONDS)

# Long fuzz runs with the corpus in tests/fuzz/corpus (FUZZ_SECONDS per target).
fuzz: deps
	$(MAKE) sanitize FUZZ_SECONDS=3600

# Every page of the desktop program rendered to $(BUILD)/screenshots/*.png.
screenshots: build
	cmake --build $(BUILD) --target screenshots

install: deps build
	cmake --install $(BUILD)
	camrescue-cli install

bench: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release
	cmake --build $(BUILD) -j $(JOBS)
	bash bench/run.sh $(BUILD)

clean:
	rm -rf $(BUILD) $(ASAN_BUILD)
