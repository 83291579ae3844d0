"""The module that basic-stmt, basic-attrcall and basic-precomp load."""

message = 'The knights who say ni'


def transform(text):
    """Returns TEXT with its words in reverse order, in capitals."""
    return ' '.join(reversed(text.split())).upper()
