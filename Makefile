# The README's commands. Thin wrappers over cmake and ctest.
# DEMO_ARGS are passed to the round trip, e.g. make demo DEMO_ARGS='--bytes 1G' or a folder.
JOBS ?= $(shell nproc)
CHECK_DIR := build/check
RELEASE_DIR := build/release
TSAN_DIR := build/tsan
FUZZ_DIR := build/fuzz
FUZZ_SECONDS ?= 60
FUZZ_FILTER_SECONDS ?= 30

.PHONY: deps demo check bench tsan fuzz clean

deps:
	./scripts/install-deps

demo: deps
	cmake -S . -B $(RELEASE_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release -DYW_TESTS=OFF
	cmake --build $(RELEASE_DIR) -j $(JOBS) --target roundtrip
	$(RELEASE_DIR)/examples/roundtrip $(DEMO_ARGS)

check: deps
	cmake -S . -B $(CHECK_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DYW_SANITIZE=ON
	cmake --build $(CHECK_DIR) -j $(JOBS)
	cd $(CHECK_DIR) && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
		ctest --output-on-failure -j $(JOBS)
	$(MAKE) --no-print-directory fuzz

# The message readers under libFuzzer for FUZZ_SECONDS, seeded with the hand-derived vectors, then
# the filter terms and the wildcard matcher for FUZZ_FILTER_SECONDS;
# skipped when clang with its fuzzer runtime is not installed.
fuzz: deps
	@if ! echo 'extern "C" int LLVMFuzzerTestOneInput(const char*, unsigned long) { return 0; }' | \
		clang++ -x c++ -fsanitize=fuzzer -o /dev/null - >/dev/null 2>&1; then \
		echo "fuzz: clang++ with libFuzzer not found, skipped"; exit 0; fi; \
	set -e; \
	cmake -S . -B $(FUZZ_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_COMPILER=clang \
		-DCMAKE_CXX_COMPILER=clang++ -DYW_SANITIZE=ON -DYW_FUZZ=ON >/dev/null; \
	cmake --build $(FUZZ_DIR) -j $(JOBS) --target fuzz_message fuzz_message_seeds fuzz_filters; \
	rm -rf $(FUZZ_DIR)/corpus; mkdir -p $(FUZZ_DIR)/corpus; \
	$(FUZZ_DIR)/tests/fuzz/fuzz_message_seeds tests/vectors/message $(FUZZ_DIR)/corpus; \
	$(FUZZ_DIR)/tests/fuzz/fuzz_message -max_total_time=$(FUZZ_SECONDS) -malloc_limit_mb=256 \
		-rss_limit_mb=2048 -timeout=10 -artifact_prefix=$(FUZZ_DIR)/ -print_final_stats=1 $(FUZZ_DIR)/corpus; \
	rm -rf $(FUZZ_DIR)/corpus-filters; mkdir -p $(FUZZ_DIR)/corpus-filters; \
	$(FUZZ_DIR)/tests/fuzz/fuzz_filters -max_total_time=$(FUZZ_FILTER_SECONDS) -malloc_limit_mb=256 \
		-rss_limit_mb=2048 -timeout=10 -artifact_prefix=$(FUZZ_DIR)/filters- -print_final_stats=1 \
		$(FUZZ_DIR)/corpus-filters

bench: deps
	cmake -S . -B $(RELEASE_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release -DYW_BENCH=ON -DYW_TESTS=OFF
	cmake --build $(RELEASE_DIR) -j $(JOBS)
	@for b in $(RELEASE_DIR)/bench/bench_*; do [ -x "$$b" ] && "$$b"; done

tsan: deps
	cmake -S . -B $(TSAN_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DYW_TSAN=ON
	cmake --build $(TSAN_DIR) -j $(JOBS)
	cd $(TSAN_DIR) && ctest --output-on-failure -j $(JOBS)

clean:
	rm -rf build
