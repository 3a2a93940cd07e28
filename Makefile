# The README's commands. Thin wrappers over cmake and ctest.
# DEMO_ARGS are passed to the round trip, e.g. make demo DEMO_ARGS='--bytes 1G' or a folder.
JOBS ?= $(shell nproc)
# Tests run at least four at a time: many of them wait on a peer or a child process for most of
# their run, so on a two-core machine two at a time would leave the processors idle.
TEST_JOBS ?= $(shell n=$$(nproc); echo $$(( n < 4 ? 4 : n )))
CHECK_DIR := build/check
RELEASE_DIR := build/release
TSAN_DIR := build/tsan
FUZZ_DIR := build/fuzz
FUZZ_SECONDS ?= 60
FW_FUZZ_SECONDS ?= 20
FUZZ_FILTER_SECONDS ?= 30
# The events targets: the language pack, the catalog substitution, formatMessageString, the
# received event records and the event-manager protocol (body conversion, reader, login), each
# for EV_FUZZ_SECONDS.
EV_FUZZ_SECONDS ?= 15
EV_FUZZ := fuzz_langpack fuzz_loctext fuzz_formatmessage fuzz_eventargs fuzz_evencode fuzz_evsocket fuzz_evlogin
# The fuzz targets run FUZZ_JOBS at a time, one process (one core) each; a target's output is
# kept in its own log and shown when it ends.
FUZZ_JOBS ?= $(JOBS)
# The firewall's targets, each as <target>:<seed vector folder>.
FW_FUZZ := fuzz_ebml:tests/vectors/firewall/ebml fuzz_fwcmd_decode:tests/vectors/firewall \
	fuzz_fwcmd_codec:tests/vectors/firewall fuzz_fwconfig:tests/vectors/firewall/config
BE_DIR := build/be
# The test folders built for the big-endian run: those whose code has a byte format or a byte
# order of its own (wire, file and hash formats, socket addresses, text encodings). The rest have
# none and run on this host only, which keeps CI within its time on two cores. BE_FOLDERS= (empty)
# builds and runs every folder.
BE_FOLDERS ?= core threads net message connection pipeline openbackup openbackup2 files registry events \
	crypto firewall jobinfo
# BE_TESTS narrows the big-endian run to a ctest regular expression; empty runs every test.
BE_TESTS ?=
empty :=
space := $(empty) $(empty)

.PHONY: deps demo check check-be bench tsan fuzz clean

deps:
	./scripts/install-deps

demo: deps
	cmake -S . -B $(RELEASE_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release -DYW_TESTS=OFF
	cmake --build $(RELEASE_DIR) -j $(JOBS) --target roundtrip
	$(RELEASE_DIR)/examples/roundtrip $(DEMO_ARGS)

check: deps
	./scripts/check-layering
	cmake -S . -B $(CHECK_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DYW_SANITIZE=ON
	cmake --build $(CHECK_DIR) -j $(JOBS)
	cd $(CHECK_DIR) && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
		ctest --output-on-failure -j $(TEST_JOBS)
	$(MAKE) --no-print-directory fuzz

# The library and the test programs of BE_FOLDERS built for s390x (64-bit big-endian) with the cross compiler
# and run under qemu-user. Release, no sanitizers. The test programs are compiled at -O1, which
# takes a third off their compile time (most of the cross build); the library keeps -O3.
# Tests that emulation cannot run skip themselves with the reason (ctest shows them as skipped).
check-be: deps
	cmake -S . -B $(BE_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release -DYW_TEST_COMPILE_OPTIONS=-O1 \
		"-DYW_TEST_FOLDERS=$(subst $(space),;,$(strip $(BE_FOLDERS)))" \
		-DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/toolchain-s390x.cmake
	cmake --build $(BE_DIR) -j $(JOBS)
	cd $(BE_DIR) && ctest --output-on-failure -j $(TEST_JOBS) $(if $(BE_TESTS),-R '$(BE_TESTS)')

# The message readers under libFuzzer for FUZZ_SECONDS, seeded with the hand-derived vectors, then
# the filter terms and the wildcard matcher for FUZZ_FILTER_SECONDS, then the events targets for
# EV_FUZZ_SECONDS each;
# skipped when clang with its fuzzer runtime is not installed.
fuzz: deps
	@if ! echo 'extern "C" int LLVMFuzzerTestOneInput(const char*, unsigned long) { return 0; }' | \
		clang++ -x c++ -fsanitize=fuzzer -o /dev/null - >/dev/null 2>&1; then \
		echo "fuzz: clang++ with libFuzzer not found, skipped"; exit 0; fi; \
	set -e; \
	fuzz_n=0; fuzz_running=""; fuzz_failed=""; \
	fuzz_reap() { set -- $$fuzz_running; p=$${1%%:*}; log=$${1#*:}; shift; fuzz_running="$$*"; \
		fuzz_n=$$((fuzz_n - 1)); if ! wait $$p; then fuzz_failed="$$fuzz_failed $${log##*/}"; fi; cat $$log; }; \
	fuzz_run() { while [ $$fuzz_n -ge $(FUZZ_JOBS) ]; do fuzz_reap; done; log=$(FUZZ_DIR)/$${1##*/}.log; \
		"$$@" >$$log 2>&1 & fuzz_running="$$fuzz_running $$!:$$log"; fuzz_n=$$((fuzz_n + 1)); }; \
	cmake -S . -B $(FUZZ_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_COMPILER=clang \
		-DCMAKE_CXX_COMPILER=clang++ -DYW_SANITIZE=ON -DYW_FUZZ=ON >/dev/null; \
	cmake --build $(FUZZ_DIR) -j $(JOBS) --target fuzz_message fuzz_message_seeds fuzz_hex_seeds fuzz_filters \
		$(foreach t,$(FW_FUZZ),$(firstword $(subst :, ,$(t)))) $(EV_FUZZ); \
	rm -rf $(FUZZ_DIR)/corpus; mkdir -p $(FUZZ_DIR)/corpus; \
	$(FUZZ_DIR)/tests/fuzz/fuzz_message_seeds tests/vectors/message $(FUZZ_DIR)/corpus; \
	fuzz_run $(FUZZ_DIR)/tests/fuzz/fuzz_message -max_total_time=$(FUZZ_SECONDS) -malloc_limit_mb=256 \
		-rss_limit_mb=2048 -timeout=10 -artifact_prefix=$(FUZZ_DIR)/ -print_final_stats=1 $(FUZZ_DIR)/corpus; \
	for t in $(FW_FUZZ); do name=$${t%%:*}; vectors=$${t#*:}; corpus=$(FUZZ_DIR)/corpus-$$name; \
		rm -rf $$corpus; mkdir -p $$corpus; \
		$(FUZZ_DIR)/tests/fuzz/fuzz_hex_seeds $$vectors $$corpus; \
		fuzz_run $(FUZZ_DIR)/tests/fuzz/$$name -max_total_time=$(FW_FUZZ_SECONDS) -malloc_limit_mb=256 \
			-rss_limit_mb=2048 -timeout=10 -artifact_prefix=$(FUZZ_DIR)/$$name- -print_final_stats=1 $$corpus; \
	done; \
	rm -rf $(FUZZ_DIR)/corpus-filters; mkdir -p $(FUZZ_DIR)/corpus-filters; \
	fuzz_run $(FUZZ_DIR)/tests/fuzz/fuzz_filters -max_total_time=$(FUZZ_FILTER_SECONDS) -malloc_limit_mb=256 \
		-rss_limit_mb=2048 -timeout=10 -artifact_prefix=$(FUZZ_DIR)/filters- -print_final_stats=1 \
		$(FUZZ_DIR)/corpus-filters; \
	for t in $(EV_FUZZ); do corpus=$(FUZZ_DIR)/corpus-$$t; rm -rf $$corpus; mkdir -p $$corpus; \
		fuzz_run $(FUZZ_DIR)/tests/fuzz/$$t -max_total_time=$(EV_FUZZ_SECONDS) -malloc_limit_mb=256 \
			-rss_limit_mb=2048 -timeout=10 -artifact_prefix=$(FUZZ_DIR)/$$t- -print_final_stats=1 $$corpus; \
	done; \
	while [ $$fuzz_n -gt 0 ]; do fuzz_reap; done; \
	if [ -n "$$fuzz_failed" ]; then echo "fuzz: failed:$$fuzz_failed"; exit 1; fi

bench: deps
	cmake -S . -B $(RELEASE_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release -DYW_BENCH=ON -DYW_TESTS=OFF
	cmake --build $(RELEASE_DIR) -j $(JOBS)
	@for b in $(RELEASE_DIR)/bench/bench_*; do [ -x "$$b" ] && "$$b"; done

tsan: deps
	cmake -S . -B $(TSAN_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DYW_TSAN=ON
	cmake --build $(TSAN_DIR) -j $(JOBS)
	cd $(TSAN_DIR) && ctest --output-on-failure -j $(TEST_JOBS)

clean:
	rm -rf build
