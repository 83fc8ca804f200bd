"""Soak and chaos run of corvanel-standin (Linux only; started by scripts/soak).

One long-lived bridge connects to a controller on a loopback port. Phase after phase the
controller either relays to psx-sim, started with each of its fault options in turn and with all
of them together, or plays a hostile peer. Every second it samples the bridge's open descriptors
(/proc/PID/fd), its resident memory (VmRSS), the live CoreFoundation objects in the stand-in's
log and the posts of that second. Beside it, stop trials start short-lived bridges and interrupt
each in one stage of its life. Then an EFB phase: a bridge of its own with every EFB output on,
while announcements, garbage and floods arrive on the discovery port. One summary line of
figures at the end; the exit status is 1 when any check failed. With --efb, only the EFB cost
and cadence run: CPU time and wake-ups of a bridge waiting for PSX, connected to a silent PSX and
fed by psx-sim, each without and with EFB outputs, and the spacing of the messages they send.

The package, one module per part:
  processes       the failures collected, the bridge and psx-sim as processes, the stand-in's log
  peers           the fake PSX peers: the flight's lines, hostile peers, a silent PSX
  soak            the soak bridge against psx-sim's faults and the hostile peers
  stop_trials     short-lived bridges interrupted in each stage, in a process of their own
  network_phases  PSX's computer vanishing, look-ups abandoned (network namespaces)
  efb_phase       a bridge with every EFB output on, under announcements and floods
  efb_cost        --efb: CPU time, wake-ups and message spacing without and with EFB outputs
scripts/soak runs it as `python3 -m soak_run` with scripts/ on the module path.
"""

import argparse
import random
import sys
import threading

from .efb_cost import efb_cost_run
from .efb_phase import efb_phase
from .network_phases import network_phases
from .processes import RSS_MARGIN_KIB, Failures
from .soak import soak
from .stop_trials import STAGES, TrialsProcess, run_trials_only


def main():
    parser = argparse.ArgumentParser(prog="python3 -m soak_run",
                                     description=__doc__.splitlines()[0])
    parser.add_argument("--minutes", type=float, default=2.0)
    parser.add_argument("--build", required=True, help="build tree with corvanel-standin and psx-sim")
    parser.add_argument("--seed", type=int, default=None)
    parser.add_argument("--trials-only", action="store_true", help=argparse.SUPPRESS)
    parser.add_argument("--efb", action="store_true",
                        help="only the EFB cost and cadence run: CPU, wake-ups and message spacing")
    parser.add_argument("--efb-seconds", type=float, default=20.0,
                        help="the measured seconds of each stage of the --efb run")
    arguments = parser.parse_args()
    if arguments.efb:
        return efb_cost_run(arguments.build, arguments.efb_seconds)
    seed = arguments.seed if arguments.seed is not None else random.randrange(1 << 30)
    if arguments.trials_only:
        return run_trials_only(arguments, seed)
    seconds = arguments.minutes * 60.0
    failures = Failures()
    figures = {}
    trials = TrialsProcess(arguments, seed)
    network = threading.Thread(target=network_phases,
                               args=(arguments.build, seconds, failures, figures), daemon=True)
    network.start()
    soak(arguments.build, seconds, failures, figures, trials)
    network.join()
    trial_failures, latencies = trials.results()
    efb_phase(arguments.build, seconds, failures, figures)
    failures.messages.extend(trial_failures)

    wanted_trials = max(10, int(100 * arguments.minutes / 60.0 + 0.999))
    if len(latencies) < wanted_trials:
        failures.add(f"only {len(latencies)} stop trials, {wanted_trials} wanted")
    missing = set(STAGES) - {stage for stage, _, _ in latencies}
    if missing:
        failures.add(f"no stop trial in stage {sorted(missing)}")
    slowest_stage, slowest, _ = max(latencies, key=lambda trial: trial[1], default=("none", 0.0, 0.0))
    median = sorted(latency for _, latency, _ in latencies)[len(latencies) // 2] if latencies else 0.0
    slowest_reaped = max((reaped for _, _, reaped in latencies), default=0.0)
    verdict = "PASS" if not failures.messages else f"FAIL ({len(failures.messages)} failed checks)"
    print(f"soak: {verdict} minutes={arguments.minutes:g} seed={seed} phases={figures.get('phases')} "
          f"connections={figures.get('connections')} posts={figures.get('posts')} "
          f"posts/s max={figures.get('posts_per_s_max')} min gap={figures.get('min_gap_ms') or 0:.3f} ms "
          f"resumptions={figures.get('resumptions')} rss start/peak/bound="
          f"{figures.get('rss_start_kib')}/{figures.get('rss_peak_kib')}/"
          f"{(figures.get('rss_start_kib') or 0) + RSS_MARGIN_KIB} KiB fds={figures.get('fds')} "
          f"cf live max/end={figures.get('cf_live_max')}/{figures.get('cf_live_end')} "
          f"stop trials={len(latencies)} stop median/max={median * 1000:.1f}/{slowest * 1000:.1f} ms "
          f"(max in {slowest_stage}; seen ended by the harness within {slowest_reaped * 1000:.1f} ms) "
          f"network faults: {figures.get('netns')}",
          f"efb: {figures.get('efb')}",
          flush=True)
    return 1 if failures.messages else 0


if __name__ == "__main__":
    sys.exit(main())
