"""The soak and chaos run of scripts/soak, one module per part (see __main__)."""
