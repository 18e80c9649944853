#!/usr/bin/env python3
"""The words of each phrase of the synthetic noisy-room sessions, for the
quality tool's --phrase-words (what the shipped parser would make of a
result):
    phrase_words.py SESSION_DIR OUT_DIR
writes OUT_DIR/NAME.words for every synthetic session of
tests/make_noisy_room_sessions.py: one line per phrase, its pieces between
the pauses inside it separated by '|', numbers as digits (as a recogniser
writes them). The words are not stored with the sessions; they come from
replaying the script's own draws (the same seeds, in the same order, text
only: no audio is made). Each session's NAME.pauses must give every phrase
as many pauses as the replay gives it pieces less one, and the script stops
if one does not: the sessions were made by another version of the script.
"""
import os
import random
import sys
import types

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests"))
sys.modules.setdefault("numpy", types.ModuleType("numpy"))  # only the draws are replayed, no audio
import make_noisy_room_sessions as rooms  # noqa: E402

NUMBERS = {"one": "1", "two": "2", "three": "3", "four": "4", "five": "5", "six": "6", "eighteen": "18"}


def as_recognised(piece):
    return " ".join(NUMBERS.get(w, w) for w in piece.split())


def phrases_of(index):
    """The phrase groups of the speaker at index, one per room, as the
    script draws them (rooms.synthetic_phrases, then the shuffles)."""
    rng = random.Random(4500 + index)
    sets = len(rooms.NOISY_ROOMS) + 2
    whole_per_session = rooms.PHRASES_PER_SESSION - rooms.SHORT_PER_SESSION
    shorts = [rooms.SHORT_PHRASES[rng.randrange(len(rooms.SHORT_PHRASES))]
              for _ in range(rooms.SHORT_PER_SESSION * sets)]
    wholes = [[rooms.WHOLE_PHRASES[rng.randrange(len(rooms.WHOLE_PHRASES))]] for _ in range(whole_per_session * sets)]
    for words in shorts:
        for _ in words[1:]:
            rng.uniform(0.2, 0.4)  # the pause between two words
    groups = []
    for i in range(sets):
        g = shorts[i * rooms.SHORT_PER_SESSION:(i + 1) * rooms.SHORT_PER_SESSION] + \
            wholes[i * whole_per_session:(i + 1) * whole_per_session]
        rng.shuffle(g)
        groups.append(g)
    return groups


def main():
    if len(sys.argv) != 3:
        raise SystemExit(__doc__)
    session_dir, out = sys.argv[1], sys.argv[2]
    os.makedirs(out, exist_ok=True)
    speakers = [s[0] for s in rooms.REAL + rooms.SYNTH + rooms.KOREAN]
    written = 0
    for name, _, _ in rooms.SYNTH:
        groups = phrases_of(speakers.index(name))
        sessions = [("%s_%s_%d" % (name, room, level), groups[r])
                    for r, room in enumerate(rooms.NOISY_ROOMS) for level in rooms.LEVELS]
        sessions += [(name + "_far", groups[-2]), (name + "_moving", groups[-1])]
        for session, group in sessions:
            session = "room_" + session
            pauses_path = os.path.join(session_dir, session + ".pauses")
            with open(pauses_path) as f:
                pauses = [len(line.split()) // 2 for line in f]
            if pauses != [len(words) - 1 for words in group]:
                raise SystemExit("phrase_words: %s does not match the replayed phrases" % pauses_path)
            with open(os.path.join(out, session + ".words"), "w") as f:
                f.write("".join("|".join(as_recognised(w) for w in words) + "\n" for words in group))
            written += 1
    print("%d sessions' words in %s" % (written, out))


if __name__ == "__main__":
    main()
