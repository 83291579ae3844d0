"""strpile against a plain Python model of the stack: seeded random sequences
of every operation, their results and their errors compared step by step."""
import random
import unittest

import strpile

SPACE = 2047  # usable bytes, one terminating byte per entry included
ALPHABET = "abcXYZ 019_-'\\"


class Model(object):
    def __init__(self):
        self.items = []

    def used(self):
        return sum(len(text) + 1 for text in self.items)

    def push(self, text):
        if self.used() + len(text) + 1 > SPACE:
            raise strpile.error("string-space overflow")
        self.items.append(text)

    def pop(self):
        if not self.items:
            raise strpile.error("stack underflow")
        return self.items.pop()

    def top(self):
        if not self.items:
            raise strpile.error("stack underflow")
        return self.items[-1]

    def item(self, index):
        if index < 0:
            index += len(self.items)
        if not 0 <= index < len(self.items):
            raise strpile.error("index out-of-bounds")
        return self.items[index]

    def member(self, text):
        return 1 if text in self.items else 0

    def len(self):
        return len(self.items)

    def empty(self):
        return 0 if self.items else 1


def outcome(func, *args):
    try:
        return ("value", func(*args))
    except strpile.error as e:
        return ("error", str(e))


class RandomSequences(unittest.TestCase):
    def random_text(self, rng):
        size = rng.choice([0, 1, 2, 5, 20, 200, 700, 2046, 2047])
        return "".join(rng.choice(ALPHABET) for _ in range(size))

    def test_random_operations_match_the_model(self):
        for seed in (1, 2, 3):
            rng = random.Random(seed)
            model = Model()
            while not strpile.empty():
                strpile.pop()
            for step in range(3000):
                op = rng.choice(["push", "push", "push", "pop", "top", "item", "member", "len", "empty"])
                if op == "push":
                    args = (self.random_text(rng),)
                elif op == "item":
                    args = (rng.randint(-model.len() - 2, model.len() + 1),)
                elif op == "member":
                    known = model.items and rng.random() < 0.5
                    args = (rng.choice(model.items) if known else self.random_text(rng),)
                else:
                    args = ()
                expected = outcome(getattr(model, op), *args)
                got = outcome(getattr(strpile, op), *args)
                self.assertEqual(got, expected, "seed %d, step %d: %s%r" % (seed, step, op, args[:1]))
                self.assertEqual(strpile.len(), model.len())
            while not strpile.empty():
                self.assertEqual(strpile.pop(), model.pop())


if __name__ == "__main__":
    unittest.main()
